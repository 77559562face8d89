#pragma once
// Reservation leases in PostgreSQL: rows of reservation_leases, numbered by the sequence
// reservation_lease_id_seq. A lease can only be created for a row of listings; creation locks
// that listing row, so concurrent creations for one listing run one after another and the
// second meets the first's active lease. The active lease of a listing is its newest row with
// status exactly 'active'. Times are written from the caller's text as timestamptz and read
// back as UTC with whole seconds and a trailing "Z"; expiry is a real time but never enforced.
//
// Thread-safe: each call takes its own pooled connection. Every database failure is a Storage
// error. A failed creation stores nothing, though a drawn lease number stays used; a creation
// whose returned row does not read has stored its lease all the same. A creation whose commit
// the call's deadline cut short may have stored its lease too: `releaser`, when given, frees it
// again after the call.

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "pg/pool.hpp"
#include "repositories/lease_releaser.hpp"
#include "repositories/reservation_repository.hpp"

namespace repositories {

class PgReservationRepository final : public ReservationRepository {
 public:
  explicit PgReservationRepository(std::shared_ptr<pg::Pool> pool,
                                   std::shared_ptr<LeaseReleaser> releaser = nullptr);

  [[nodiscard]] RepositoryResult<ReservationLease> create_lease(LeaseListingId listing_id,
                                                                LeaseNegotiationId negotiation_id,
                                                                std::string_view reserved_by,
                                                                std::string_view now,
                                                                std::int64_t ttl_seconds) override;
  [[nodiscard]] RepositoryResult<std::optional<ReservationLease>> get_active_lease(
      std::string_view listing_id) override;
  [[nodiscard]] RepositoryResult<std::optional<ReservationLease>> cancel_lease(
      std::string_view lease_id, std::string_view now) override;

 private:
  std::shared_ptr<pg::Pool> pool_;
  std::shared_ptr<LeaseReleaser> releaser_;
};

}  // namespace repositories
