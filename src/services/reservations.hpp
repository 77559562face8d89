#pragma once
// The reservation service: look-up, creation and cancellation of reservation leases, passed to
// the reservation repository with its results and errors unchanged.

#include <cstdint>
#include <optional>
#include <string_view>

#include "repositories/reservation_repository.hpp"

namespace services::reservations {

// The listing's active lease, or none.
[[nodiscard]] repositories::RepositoryResult<std::optional<repositories::ReservationLease>>
get_active_lease(repositories::ReservationRepository& leases, std::string_view listing_id);

// The cancelled lease, or none when no lease has this id.
[[nodiscard]] repositories::RepositoryResult<std::optional<repositories::ReservationLease>>
cancel_lease(repositories::ReservationRepository& leases, std::string_view lease_id,
             std::string_view now);

// A new active lease of the listing for the negotiation, held by `reserved_by`.
[[nodiscard]] repositories::RepositoryResult<repositories::ReservationLease> create_lease(
    repositories::ReservationRepository& leases, repositories::LeaseListingId listing_id,
    repositories::LeaseNegotiationId negotiation_id, std::string_view reserved_by,
    std::string_view now, std::int64_t ttl_seconds);

}  // namespace services::reservations
