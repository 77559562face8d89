#pragma once
// Frees the listing of a lease whose call ended at its deadline without learning whether its
// negotiation was stored: the store may have stored it all the same, or may still be about to.

#include <chrono>
#include <string>

namespace repositories {

struct AbandonedLease {
  std::string lease_id;
  std::string negotiation_id;  // the negotiation the lease was taken for
  std::string now;             // the call's time, the lease's cancellation time
};

class LeaseReleaser {
 public:
  virtual ~LeaseReleaser() = default;

  // Cancels the lease unless its negotiation was stored holding it. Never waits and never fails
  // its caller: where the stores may wait, the release happens after the call, once nothing the
  // call sent can still store the negotiation, and is tried again until it is done or the
  // process ends.
  virtual void release(AbandonedLease lease) = 0;

  // Before the process exits: finishes the releases still to be done, waiting for them until
  // `until` at the latest; true when none is left. Returns at once when there is none.
  virtual bool finish(std::chrono::steady_clock::time_point /*until*/) { return true; }
};

}  // namespace repositories
