#pragma once
// Reservation leases: a lease holds a listing for one negotiation, and a listing has at most
// one active lease at a time.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "repositories/repository_error.hpp"

namespace repositories {

inline constexpr std::string_view kLeaseActive = "active";
inline constexpr std::string_view kLeaseCancelled = "cancelled";

struct ReservationLease {
  std::string lease_id;  // "lease_000001"
  std::string negotiation_id;
  std::string listing_id;
  std::string reserved_by;
  std::string status;      // kLeaseActive or kLeaseCancelled
  std::string expires_at;  // in memory "<created_at>+<ttl>s"; in PostgreSQL a real time
  std::string created_at;
  std::string updated_at;

  friend bool operator==(const ReservationLease&, const ReservationLease&) = default;
};

// The two identifiers of a new lease have types of their own, so that a call cannot pass one
// in the other's place: create_lease(LeaseListingId{listing}, LeaseNegotiationId{negotiation},
// ...).
struct LeaseListingId {
  explicit LeaseListingId(std::string_view id) : value(id) {}
  std::string_view value;
};
struct LeaseNegotiationId {
  explicit LeaseNegotiationId(std::string_view id) : value(id) {}
  std::string_view value;
};

// Implemented in memory and in PostgreSQL. Leases are never deleted and no expiry is ever
// enforced. Results are copies. Safe to call from many threads at once.
class ReservationRepository {
 public:
  virtual ~ReservationRepository() = default;

  // A new active lease expiring `ttl_seconds` after `now`. Fails with Validation "ttl_seconds
  // must be positive", Conflict "listing already has an active reservation lease", and in
  // PostgreSQL NotFound "listing not found".
  [[nodiscard]] virtual RepositoryResult<ReservationLease> create_lease(
      LeaseListingId listing_id, LeaseNegotiationId negotiation_id, std::string_view reserved_by,
      std::string_view now, std::int64_t ttl_seconds) = 0;

  // The listing's active lease, or none.
  [[nodiscard]] virtual RepositoryResult<std::optional<ReservationLease>> get_active_lease(
      std::string_view listing_id) = 0;

  // Marks the lease cancelled (again, if it already was) and frees its listing; none when no
  // lease has this id.
  [[nodiscard]] virtual RepositoryResult<std::optional<ReservationLease>> cancel_lease(
      std::string_view lease_id, std::string_view now) = 0;
};

}  // namespace repositories
