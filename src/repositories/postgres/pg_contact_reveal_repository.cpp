/*
 * Moves a contact reveal and its negotiation through their states together, in one transaction per
 * change. A request first updates the negotiation's row, which both tests what the caller saw and
 * locks the row, then locks the lease, and then returns the reveal already there or inserts a
 * pending one. An approval locks the negotiation and then the reveal, tests that the reveal is
 * pending, and changes both in one statement. The two lookups are single statements outside these
 * transactions. Whatever the path, a returned reveal is built by contact_reveal_from_row, which is
 * why the statements share one list of columns.
 */
#include "repositories/postgres/pg_contact_reveal_repository.hpp"

#include <cstdint>
#include <string>
#include <utility>

#include "repositories/negotiation_transitions.hpp"
#include "repositories/postgres/pool_statement.hpp"
#include "repositories/postgres/row_reader.hpp"
#include "repositories/postgres/sequence_id.hpp"
#include "repositories/postgres/statement_text.hpp"
#include "repositories/postgres/storage_error.hpp"

namespace repositories {
namespace {

using contract::ContactRevealResponse;
using contract::RevealStatus;

// The columns of every statement that returns reveals.
constexpr std::string_view kRevealColumns =
    "reveal_id, negotiation_id, listing_id, buyer_agent_id, request_idempotency_key, "
    "reveal_status, revealed_phone_reference, "
    "to_char(expires_at AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS\"Z\"') AS expires_at, "
    "to_char(approved_at AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS\"Z\"') AS approved_at, "
    "to_char(created_at AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS\"Z\"') AS created_at, "
    "to_char(updated_at AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS\"Z\"') AS updated_at";

// The test of is_unchanged_since in the statement that changes the row, whose lock then holds off
// every other write of the negotiation until the transaction ends.
constexpr std::string_view kRequestStatus =
    "UPDATE negotiations SET status = 'contact_requested', updated_at = $2::timestamptz "
    "WHERE negotiation_id = $1 AND version = $3 AND status IN ($4, 'contact_requested')";

// Run only after kRequestStatus changed no row, to tell a missing negotiation from one that has
// changed.
constexpr std::string_view kNegotiationExists =
    "SELECT 1 FROM negotiations WHERE negotiation_id = $1";

// Serves two ends: it locks the lease's row until the transaction ends, and it gives the listing
// that a new reveal is stored with.
constexpr std::string_view kLockLease =
    "SELECT listing_id FROM reservation_leases WHERE negotiation_id = $1 FOR UPDATE";

// Takes no lock of its own; a request runs it only once it holds the negotiation's and the lease's
// rows.
const std::string kExistingReveal = join_clauses(
    {"SELECT", kRevealColumns, "FROM contact_reveals WHERE negotiation_id = $1 LIMIT 1"}, ' ');

constexpr std::string_view kNextRevealNumber = "SELECT nextval('contact_reveal_id_seq')";

// The expiry is counted from the caller's time, not the database's clock: a request at 12:00:00
// expires at 12:15:00. The phone reference and the approval time stay NULL until kApprove sets
// them. RETURNING gives the stored row back, so no second read is needed.
const std::string kInsertReveal = join_clauses(
    {"INSERT INTO contact_reveals (reveal_id, negotiation_id, listing_id, buyer_agent_id, "
     "request_idempotency_key, reveal_status, revealed_phone_reference, expires_at, approved_at, "
     "created_at, updated_at) VALUES ($1, $2, $3, $4, $5, 'pending', NULL, ($6::timestamptz + "
     "interval '900 seconds'), NULL, $6::timestamptz, $6::timestamptz) RETURNING",
     kRevealColumns},
    ' ');

// The negotiation's row is locked before the reveal's, as a request locks it before it reads
// the reveal, so that the two wait for each other in one order.
constexpr std::string_view kLockRevealNegotiation =
    "SELECT negotiation_id FROM negotiations WHERE negotiation_id = "
    "(SELECT negotiation_id FROM contact_reveals WHERE reveal_id = $1) FOR UPDATE";

// Locks the reveal, so that the status tested in approve still holds when kApprove changes it.
constexpr std::string_view kLockRevealStatus =
    "SELECT reveal_status FROM contact_reveals WHERE reveal_id = $1 FOR UPDATE";

// PostgreSQL runs a data-changing WITH part to its end even if nothing reads it, so the
// negotiation is updated although the last SELECT names only `approved`. That SELECT must read
// `approved` and not the table: within one statement the table still shows the row as it was
// before the update.
const std::string kApprove = join_clauses(
    {"WITH approved AS (UPDATE contact_reveals SET reveal_status = 'approved', "
     "revealed_phone_reference = 'phone_ref_stub', approved_at = $2::timestamptz, updated_at = "
     "$2::timestamptz WHERE reveal_id = $1 RETURNING *), revealed AS (UPDATE negotiations SET "
     "status = 'contact_revealed', updated_at = $2::timestamptz WHERE negotiation_id IN (SELECT "
     "negotiation_id FROM approved)) SELECT",
     kRevealColumns, "FROM approved"},
    ' ');

const std::string kRevealById =
    join_clauses({"SELECT", kRevealColumns, "FROM contact_reveals WHERE reveal_id = $1"}, ' ');

const std::string kRevealByNegotiation =
    join_clauses({"SELECT", kRevealColumns, "FROM contact_reveals WHERE negotiation_id = $1"}, ' ');

// Reads the seven columns of the response by name and stops at the first failure.
[[nodiscard]] RepositoryResult<ContactRevealResponse> contact_reveal_from_row(const pg::Row& row) {
  ContactRevealResponse reveal;
  // The status is read apart from the other columns because its text must first be turned into the
  // enum. A text that names no RevealStatus is a storage error, since it came from the table and
  // not from the caller.
  const auto status_text = row.required<std::string>("reveal_status");
  if (!status_text) return std::unexpected(storage_error(status_text.error()));
  const auto status = json::from_text<RevealStatus>(*status_text);
  if (!status) return std::unexpected(RepositoryError::storage("invalid reveal status"));
  reveal.reveal_status = *status;

  RowReader read(row);
  read.required("reveal_id", reveal.reveal_id);
  read.required("negotiation_id", reveal.negotiation_id);
  read.optional("revealed_phone_reference", reveal.revealed_phone_reference);
  read.optional("expires_at", reveal.expires_at);
  read.optional("approved_at", reveal.approved_at);
  read.required("updated_at", reveal.updated_at);
  // The reader keeps its failure until it is asked, so `reveal` may be returned only after this
  // test.
  if (read.failed()) return std::unexpected(read.take_error());
  return reveal;
}

// The reveal of a statement that returns exactly one row (an insert or update RETURNING).
[[nodiscard]] RepositoryResult<ContactRevealResponse> returned_reveal(const pg::Result& result) {
  const auto row = result.first_row();
  if (!row) return std::unexpected(RepositoryError::storage("the statement returned no row"));
  return contact_reveal_from_row(*row);
}

}  // namespace

PgContactRevealRepository::PgContactRevealRepository(std::shared_ptr<pg::Pool> pool)
    : pool_(std::move(pool)) {}

// Returns the negotiation's reveal, making it if there is none. The caller passes the version and
// status it last saw; the first statement changes the row only if the version still matches and
// the status is the one seen or already 'contact_requested'. The steps after it rely on the lock
// which that update takes, so it must stay first.
RepositoryResult<ContactRevealResponse> PgContactRevealRepository::request(
    std::string_view negotiation_id, SeenNegotiation seen, std::string_view buyer_agent_id,
    std::string_view request_idempotency_key, std::string_view now) {
  // A version read from the table fits its bigint column; one that does not matches no row.
  const auto version = static_cast<std::int64_t>(seen.version);
  return run_transaction(
      *pool_, [&](pg::Transaction& transaction) -> RepositoryResult<ContactRevealResponse> {
        const auto moved =
            transaction.execute(kRequestStatus, {pg::Param::text(negotiation_id),
                                                 pg::Param::text(now), pg::Param::int8(version),
                                                 pg::Param::text(json::to_text(seen.status))});
        if (!moved) return std::unexpected(storage_error(moved.error()));
        // No row changed can mean two things, an unknown negotiation or one whose version or
        // status no longer matches, and the caller gets a different error for each.
        if (moved->affected_rows() == 0) {
          const auto exists =
              transaction.execute(kNegotiationExists, {pg::Param::text(negotiation_id)});
          if (!exists) return std::unexpected(storage_error(exists.error()));
          return std::unexpected(exists->first_row() ? negotiation_changed()
                                                     : negotiation_not_found());
        }

        // The negotiation's row lock, and then the lease row's, make concurrent requests for one
        // negotiation wait here, so that the later ones find the earlier one's reveal below.
        const auto lease = transaction.execute(kLockLease, {pg::Param::text(negotiation_id)});
        if (!lease) return std::unexpected(storage_error(lease.error()));
        const auto lease_row = lease->first_row();
        // Without a lease there is no listing to store with the reveal. The transaction is left
        // before its commit, so the status update above is not committed either.
        if (!lease_row) return std::unexpected(RepositoryError::not_found("negotiation not found"));
        const auto listing_id = lease_row->required<std::string>("listing_id");
        if (!listing_id) return std::unexpected(storage_error(listing_id.error()));

        auto existing =
            first_record(transaction.execute(kExistingReveal, {pg::Param::text(negotiation_id)}),
                         contact_reveal_from_row);
        if (!existing) return std::unexpected(std::move(existing.error()));
        // An existing reveal is returned as it stands, whatever its status, and this call's buyer
        // and idempotency key are not stored. The commit is still needed here: the update of the
        // negotiation belongs to this transaction.
        if (*existing) {
          if (const auto committed = transaction.commit(); !committed) {
            return std::unexpected(storage_error(committed.error()));
          }
          return std::move(**existing);
        }

        // A number drawn by a run that is lost stays used: the sequence never gives it back.
        const auto reveal_id = next_sequence_id(transaction, kNextRevealNumber, "rev_");
        // Drawn only once no reveal was found, so a repeated request uses up no number.
        if (!reveal_id) return std::unexpected(reveal_id.error());
        const auto inserted = transaction.execute(
            kInsertReveal, {pg::Param::text(*reveal_id), pg::Param::text(negotiation_id),
                            pg::Param::text(*listing_id), pg::Param::text(buyer_agent_id),
                            pg::Param::text(request_idempotency_key), pg::Param::text(now)});
        if (!inserted) return std::unexpected(storage_error(inserted.error()));
        if (const auto committed = transaction.commit(); !committed) {
          return std::unexpected(storage_error(committed.error()));
        }
        // The row came back with the insert, so it can still be read after the commit without
        // another statement.
        return returned_reveal(*inserted);
      });
}

// Changes a pending reveal to approved and its negotiation to 'contact_revealed', or neither. Both
// rows are locked before anything is tested, and both changes are made by the single statement
// kApprove.
RepositoryResult<ContactRevealResponse> PgContactRevealRepository::approve(
    std::string_view reveal_id, std::string_view now) {
  return run_transaction(
      *pool_, [&](pg::Transaction& transaction) -> RepositoryResult<ContactRevealResponse> {
        // The result is only checked for an error here; whether it holds a row is looked at
        // further down, after the reveal itself is known to exist.
        const auto negotiation =
            transaction.execute(kLockRevealNegotiation, {pg::Param::text(reveal_id)});
        if (!negotiation) return std::unexpected(storage_error(negotiation.error()));
        const auto status = transaction.execute(kLockRevealStatus, {pg::Param::text(reveal_id)});
        if (!status) return std::unexpected(storage_error(status.error()));
        const auto status_row = status->first_row();
        if (!status_row) {
          return std::unexpected(RepositoryError::not_found("contact reveal not found"));
        }

        const auto status_text = status_row->required<std::string>("reveal_status");
        if (!status_text) return std::unexpected(storage_error(status_text.error()));
        // A reveal that was approved before ends here as a conflict, so a second approval cannot
        // overwrite the first one's time.
        if (*status_text != json::to_text(RevealStatus::Pending)) {
          return std::unexpected(RepositoryError::conflict("contact reveal is not pending"));
        }
        // An unknown reveal also leaves this result empty, because the subquery then finds no
        // negotiation. Testing it after the reveal's own row lets that case be answered as a
        // missing reveal.
        if (!negotiation->first_row()) return std::unexpected(negotiation_not_found());

        const auto approved =
            transaction.execute(kApprove, {pg::Param::text(reveal_id), pg::Param::text(now)});
        if (!approved) return std::unexpected(storage_error(approved.error()));
        if (const auto committed = transaction.commit(); !committed) {
          return std::unexpected(storage_error(committed.error()));
        }
        return returned_reveal(*approved);
      });
}

// An unknown id gives an empty optional and not an error. The read takes no row locks, so it does
// not wait for an open request or approval and sees only what is committed.
RepositoryResult<std::optional<ContactRevealResponse>> PgContactRevealRepository::get(
    std::string_view reveal_id) {
  return first_record(execute_on_pool(*pool_, kRevealById, {pg::Param::text(reveal_id)}),
                      contact_reveal_from_row);
}

// Finds the reveal from the negotiation's side, for a caller that does not hold a reveal id; a
// negotiation for which no contact was requested gives an empty optional.
RepositoryResult<std::optional<ContactRevealResponse>>
PgContactRevealRepository::get_by_negotiation(std::string_view negotiation_id) {
  return first_record(
      execute_on_pool(*pool_, kRevealByNegotiation, {pg::Param::text(negotiation_id)}),
      contact_reveal_from_row);
}

}  // namespace repositories
