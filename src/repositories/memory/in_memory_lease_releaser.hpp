#pragma once
// The lease releaser of the in-memory back end: its stores never wait, so a release is done at
// once, within the call, and one that fails is not tried again.

#include <memory>

#include "repositories/lease_releaser.hpp"
#include "repositories/negotiation_repository.hpp"
#include "repositories/reservation_repository.hpp"

namespace repositories {

class InMemoryLeaseReleaser final : public LeaseReleaser {
 public:
  InMemoryLeaseReleaser(std::shared_ptr<NegotiationRepository> negotiations,
                        std::shared_ptr<ReservationRepository> leases);

  void release(AbandonedLease lease) override;
  void release(RejectedListing listing) override;

 private:
  std::shared_ptr<NegotiationRepository> negotiations_;
  std::shared_ptr<ReservationRepository> leases_;
};

}  // namespace repositories
