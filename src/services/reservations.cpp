/*
 * Forwards lease calls to the repository, adding no checks or clock of its own: the caller
 * supplies the current time as text and the lease's lifetime.
 */
#include "services/reservations.hpp"

namespace services::reservations {

repositories::RepositoryResult<std::optional<repositories::ReservationLease>> get_active_lease(
    repositories::ReservationRepository& leases, std::string_view listing_id) {
  // The result has two layers: an error when the call fails, an empty optional when it succeeds
  // without finding a lease.
  return leases.get_active_lease(listing_id);
}

repositories::RepositoryResult<std::optional<repositories::ReservationLease>> cancel_lease(
    repositories::ReservationRepository& leases, std::string_view lease_id, std::string_view now) {
  return leases.cancel_lease(lease_id, now);
}

repositories::RepositoryResult<repositories::ReservationLease> create_lease(
    repositories::ReservationRepository& leases, repositories::LeaseListingId listing_id,
    repositories::LeaseNegotiationId negotiation_id, std::string_view reserved_by,
    std::string_view now, std::int64_t ttl_seconds) {
  return leases.create_lease(listing_id, negotiation_id, reserved_by, now, ttl_seconds);
}

}  // namespace services::reservations
