#pragma once
// Frees the listing of a lease whose call ended at its deadline without learning whether its
// negotiation was stored: the store may have stored it all the same, or may still be about to.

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
};

}  // namespace repositories
