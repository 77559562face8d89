#include "repositories/memory/in_memory_lease_releaser.hpp"

#include <utility>

namespace repositories {

InMemoryLeaseReleaser::InMemoryLeaseReleaser(std::shared_ptr<NegotiationRepository> negotiations,
                                             std::shared_ptr<ReservationRepository> leases)
    : negotiations_(std::move(negotiations)), leases_(std::move(leases)) {}

void InMemoryLeaseReleaser::release(AbandonedLease lease) {
  const auto stored = negotiations_->get(lease.negotiation_id);
  // A negotiation that cannot be read may hold the lease: the listing stays reserved rather
  // than a stored negotiation losing its lease.
  if (!stored) return;
  if (*stored && (*stored)->reservation_lease_id == lease.lease_id) return;
  static_cast<void>(leases_->cancel_lease(lease.lease_id, lease.now));
}

void InMemoryLeaseReleaser::release(RejectedListing listing) {
  const auto stored = negotiations_->get(listing.negotiation_id);
  if (!stored || !*stored || (*stored)->status != contract::NegotiationStatus::Cancelled) return;
  // No lease can be taken while one is active: the lease found stays the listing's until it is
  // cancelled. One of another negotiation was taken after the reject's lease went; it stays.
  const auto lease = leases_->get_active_lease(listing.listing_id);
  if (!lease || !*lease || (*lease)->negotiation_id != listing.negotiation_id) return;
  static_cast<void>(leases_->cancel_lease((*lease)->lease_id, listing.now));
}

}  // namespace repositories
