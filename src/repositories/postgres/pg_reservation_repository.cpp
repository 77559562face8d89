/*
 * Creates, finds and cancels reservation leases. A creation is one transaction that locks the
 * listing's row, looks for an active lease, draws an id, inserts and commits; this order keeps
 * concurrent creations here from giving a listing two active leases. When the deadline strikes
 * while a commit is unanswered, the id noted just before goes to the releaser, if there is one.
 * Looking up and cancelling are single statements on the pool, and lease_from_row reads the leases
 * they return.
 */
#include "repositories/postgres/pg_reservation_repository.hpp"

#include <optional>
#include <string>
#include <utility>

#include "deadline/deadline.hpp"
#include "repositories/postgres/pool_statement.hpp"
#include "repositories/postgres/row_reader.hpp"
#include "repositories/postgres/sequence_id.hpp"
#include "repositories/postgres/statement_text.hpp"
#include "repositories/postgres/storage_error.hpp"

namespace repositories {
namespace {

// The columns of every statement that returns leases.
constexpr std::string_view kLeaseColumns =
    "lease_id, negotiation_id, listing_id, reserved_by, status, "
    "to_char(expires_at AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS\"Z\"') AS expires_at, "
    "to_char(created_at AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS\"Z\"') AS created_at, "
    "to_char(updated_at AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS\"Z\"') AS updated_at";

constexpr std::string_view kLockListing =
    "SELECT listing_id FROM listings WHERE listing_id = $1 FOR UPDATE";

// Only the status counts: expires_at is not compared, so a lease past its end still blocks the
// listing until its status changes.
constexpr std::string_view kLockActiveLease =
    "SELECT lease_id FROM reservation_leases WHERE listing_id = $1 AND status = 'active' FOR "
    "UPDATE";

constexpr std::string_view kNextLeaseNumber = "SELECT nextval('reservation_lease_id_seq')";

// expires_at is counted from the caller's time, not the database clock: 10:00:00Z with 900 seconds
// gives 10:15:00Z.
const std::string kInsertLease = join_clauses(
    {"INSERT INTO reservation_leases (lease_id, negotiation_id, listing_id, reserved_by, status, "
     "expires_at, created_at, updated_at)",
     "VALUES ($1, $2, $3, $4, 'active', ($5::timestamptz + make_interval(secs => $6)), "
     "$5::timestamptz, $5::timestamptz)",
     "RETURNING", kLeaseColumns},
    ' ');

// Should several rows be active, the newest one is returned.
const std::string kActiveLease = join_clauses(
    {"SELECT", kLeaseColumns,
     "FROM reservation_leases WHERE listing_id = $1 AND status = 'active' ORDER BY created_at "
     "DESC LIMIT 1"},
    ' ');

// The current status is not tested, so cancelling a lease twice succeeds both times and sets
// updated_at again.
const std::string kCancelLease = join_clauses(
    {"UPDATE reservation_leases SET status = 'cancelled', updated_at = $2::timestamptz WHERE "
     "lease_id = $1",
     "RETURNING", kLeaseColumns},
    ' ');

// Reads the eight columns by name, in field order, each as text; the status is taken as it is.
[[nodiscard]] RepositoryResult<ReservationLease> lease_from_row(const pg::Row& row) {
  ReservationLease lease;
  // Each pair ties a column to a string member. The braced list needs pairs of one type, so a
  // field of another type would have to be read outside this loop.
  for (const auto& [column, field] : {
           std::pair{"lease_id", &ReservationLease::lease_id},
           std::pair{"negotiation_id", &ReservationLease::negotiation_id},
           std::pair{"listing_id", &ReservationLease::listing_id},
           std::pair{"reserved_by", &ReservationLease::reserved_by},
           std::pair{"status", &ReservationLease::status},
           std::pair{"expires_at", &ReservationLease::expires_at},
           std::pair{"created_at", &ReservationLease::created_at},
           std::pair{"updated_at", &ReservationLease::updated_at},
       }) {
    auto value = row.required<std::string>(column);
    if (!value) return std::unexpected(storage_error(value.error()));
    lease.*field = std::move(*value);
  }
  return lease;
}

}  // namespace

PgReservationRepository::PgReservationRepository(std::shared_ptr<pg::Pool> pool,
                                                 std::shared_ptr<LeaseReleaser> releaser)
    : pool_(std::move(pool)), releaser_(std::move(releaser)) {}

RepositoryResult<ReservationLease> PgReservationRepository::create_lease(
    LeaseListingId listing_id, LeaseNegotiationId negotiation_id, std::string_view reserved_by,
    std::string_view now, std::int64_t ttl_seconds) {
  // Tested before a connection is taken; zero or less would give a lease that is over as soon as
  // it starts.
  if (ttl_seconds < 1) {
    return std::unexpected(RepositoryError::validation("ttl_seconds must be positive"));
  }
  // The lease whose commit went out: when the deadline cuts the answer to it short, the lease may
  // be stored though no caller will ever learn its id.
  std::optional<std::string> committing;
  const auto create = [&](pg::Transaction& transaction) -> RepositoryResult<ReservationLease> {
    // The listing's row lock makes concurrent creations for one listing wait here, so that the
    // later one sees the earlier one's lease below.
    const auto listing = transaction.execute(kLockListing, {pg::Param::text(listing_id.value)});
    if (!listing) return std::unexpected(storage_error(listing.error()));
    if (listing->row_count() == 0) {
      return std::unexpected(RepositoryError::not_found("listing not found"));
    }
    // The listing is locked first because an absent lease has no row to lock: two creations that
    // both found none here could otherwise both insert.
    const auto active = transaction.execute(kLockActiveLease, {pg::Param::text(listing_id.value)});
    if (!active) return std::unexpected(storage_error(active.error()));
    if (active->row_count() != 0) {
      return std::unexpected(
          RepositoryError::conflict("listing already has an active reservation lease"));
    }

    // A number drawn by a run that is lost stays used: the sequence never gives it back.
    const auto lease_id = next_sequence_id(transaction, kNextLeaseNumber, "lease_");
    if (!lease_id) return std::unexpected(lease_id.error());
    const auto inserted = transaction.execute(
        kInsertLease, {pg::Param::text(*lease_id), pg::Param::text(negotiation_id.value),
                       pg::Param::text(listing_id.value), pg::Param::text(reserved_by),
                       pg::Param::text(now), pg::Param::int8(ttl_seconds)});
    if (!inserted) return std::unexpected(storage_error(inserted.error()));
    // Noted before the commit is sent, as a deadline inside the commit leaves no chance to do it
    // afterwards.
    committing = *lease_id;
    if (const auto committed = transaction.commit(); !committed) {
      return std::unexpected(storage_error(committed.error()));
    }
    // The commit has been answered, so a deadline from here on no longer hands this lease to the
    // releaser.
    committing.reset();
    const auto row = inserted->first_row();
    if (!row) return std::unexpected(RepositoryError::storage("the lease insert returned no row"));
    return lease_from_row(*row);
  };
  try {
    return run_transaction(*pool_, create);
  } catch (const deadline::Reached&) {
    // Out here the abandoned commit counts among the pool's abandoned statements, which the
    // release waits for.
    if (committing && releaser_) {
      // The negotiation id and time are copied into strings of their own, since the caller's views
      // may not outlive this call.
      releaser_->release(
          AbandonedLease{*committing, std::string(negotiation_id.value), std::string(now)});
    }
    // The caller still sees the deadline; handing over the lease does not turn it into a result.
    throw;
  }
}

RepositoryResult<std::optional<ReservationLease>> PgReservationRepository::get_active_lease(
    std::string_view listing_id) {
  return first_record(execute_on_pool(*pool_, kActiveLease, {pg::Param::text(listing_id)}),
                      lease_from_row);
}

RepositoryResult<std::optional<ReservationLease>> PgReservationRepository::cancel_lease(
    std::string_view lease_id, std::string_view now) {
  // An unknown lease id updates no row and gives an empty optional, not an error.
  return first_record(
      execute_on_pool(*pool_, kCancelLease, {pg::Param::text(lease_id), pg::Param::text(now)}),
      lease_from_row);
}

}  // namespace repositories
