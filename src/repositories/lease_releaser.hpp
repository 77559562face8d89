#pragma once
// Frees the listing of a lease that a call left active when it ended before it knew, or before it
// had done, what becomes of the lease: the store may still finish the call's last statement, and
// the lease must not outlive what it was kept for.

#include <chrono>
#include <string>

namespace repositories {

// A lease whose open_negotiation call ended without learning whether its negotiation was stored.
struct AbandonedLease {
  std::string lease_id;
  std::string negotiation_id;  // the negotiation the lease was taken for
  std::string now;             // the call's time, the lease's cancellation time
};

// The listing of a negotiation that a reject_negotiation call cancelled, or sent the change to
// cancel, when the call ended before the listing's active lease was cancelled.
struct RejectedListing {
  std::string listing_id;
  std::string negotiation_id;  // the rejected negotiation
  std::string now;             // the call's time, the lease's cancellation time
};

class LeaseReleaser {
 public:
  virtual ~LeaseReleaser() = default;

  // Both releases never wait and never fail their caller: where the stores may wait, the release
  // happens after the call, once nothing the call sent can still change what it looks at, and is
  // tried again until it is done or the process ends.

  // Cancels the lease unless its negotiation was stored holding it.
  virtual void release(AbandonedLease lease) = 0;

  // Cancels the listing's active lease that was taken for the rejected negotiation, once the
  // negotiation is cancelled; nothing when the reject was not stored, and nothing to a lease that
  // the listing got for another negotiation since (the release may run long after the call).
  virtual void release(RejectedListing listing) = 0;

  // Before the process exits: waits until nothing the calls sent can still land (a statement
  // abandoned at a deadline or a cut is over on the server), then finishes the releases still to
  // be done, all within `until`; true when none is left. Returns at once when there is nothing to
  // wait for.
  virtual bool finish(std::chrono::steady_clock::time_point /*until*/) { return true; }
};

}  // namespace repositories
