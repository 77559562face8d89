/*
 * Turns negotiation calls into SQL on the table negotiations and rows back into records. Offer,
 * accept and reject share run_move, which fetches and locks the row, lets a transition change the
 * record and writes back the columns named by that move's own statement. The other calls run
 * single statements on the pool. Rows that come back go through negotiation_from_row, so the
 * column list, that reader and the parameter lists have to change together.
 */
#include "repositories/postgres/pg_negotiation_repository.hpp"

#include <cstdint>
#include <initializer_list>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "repositories/negotiation_transitions.hpp"
#include "repositories/postgres/pool_statement.hpp"
#include "repositories/postgres/row_reader.hpp"
#include "repositories/postgres/statement_text.hpp"
#include "repositories/postgres/storage_error.hpp"

namespace repositories {
namespace {

using contract::NegotiationResponse;
using contract::NegotiationStatus;

std::string lines(std::initializer_list<std::string_view> parts) {
  return join_clauses(parts, '\n');
}

// The column list of the two fetches and of set_status's RETURNING clause.
constexpr std::string_view kColumns =
    "negotiation_id,\n"
    "listing_id,\n"
    "buyer_agent_id,\n"
    "status,\n"
    "offer_currency,\n"
    "latest_offer_amount,\n"
    "reservation_lease_id,\n"
    "final_offer_amount,\n"
    "offer_history,\n"
    "version,\n"
    "to_char(updated_at AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS\"Z\"') AS updated_at";

// These strings are built at start-up in the order they stand here; kFetch has to stay above
// kFetchForUpdate, which is made from it.
const std::string kFetch =
    lines({"SELECT", kColumns, "FROM negotiations", "WHERE negotiation_id = $1"});

const std::string kFetchForUpdate = lines({kFetch, "FOR UPDATE"});

// The numbers match offer_params: $1 is the id, put in front by run_move, and $2 to $8 are its
// seven values in order. Reordering one list alone would send values to the wrong columns.
constexpr std::string_view kWriteOffer =
    "UPDATE negotiations\n"
    "SET status = $2,\n"
    "offer_currency = $3,\n"
    "latest_offer_amount = $4,\n"
    "final_offer_amount = $5,\n"
    "offer_history = $6,\n"
    "version = $7,\n"
    "updated_at = $8::timestamptz\n"
    "WHERE negotiation_id = $1";

// Currency and latest offer amount are not in this list, so a change the accept transition made to
// them would show in the returned record but not in the table.
constexpr std::string_view kWriteAccept =
    "UPDATE negotiations\n"
    "SET status = $2,\n"
    "final_offer_amount = $3,\n"
    "offer_history = $4,\n"
    "version = $5,\n"
    "updated_at = $6::timestamptz\n"
    "WHERE negotiation_id = $1";

constexpr std::string_view kWriteReject =
    "UPDATE negotiations\n"
    "SET status = $2,\n"
    "offer_history = $3,\n"
    "version = $4,\n"
    "updated_at = $5::timestamptz\n"
    "WHERE negotiation_id = $1";

// Touches neither version nor offer_history. A status set this way cannot be noticed by comparing
// versions, so the conditional statement below needs its status test as well.
const std::string kSetStatus =
    lines({"UPDATE negotiations", "SET status = $2,", "updated_at = $3::timestamptz",
           "WHERE negotiation_id = $1", "RETURNING", kColumns});

// The test of is_unchanged_since in the statement that changes the row, so that no move can
// come between them: a move that holds the row makes it wait and then test the row as moved.
const std::string kSetStatusIfUnchanged =
    lines({"UPDATE negotiations", "SET status = $2,", "updated_at = $3::timestamptz",
           "WHERE negotiation_id = $1", "AND version = $5", "AND status IN ($4, $2)", "RETURNING",
           kColumns});

// $12 fills both created_at and updated_at, so a new row starts with the two equal. The conflict
// clause covers negotiation_id alone: a clash with another unique constraint would still fail the
// statement.
constexpr std::string_view kInsert =
    "INSERT INTO negotiations (\n"
    "negotiation_id, listing_id, buyer_agent_id, status, offer_currency,\n"
    "latest_offer_amount, reservation_lease_id, final_offer_amount, offer_history,\n"
    "version, open_idempotency_key, created_at, updated_at\n"
    ") VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12::timestamptz, $12::timestamptz)\n"
    "ON CONFLICT (negotiation_id) DO NOTHING";

// Stores the text that negotiation_from_row reads back with json::from_text; changing a status's
// text would make rows already stored under the old one unreadable.
pg::Param status_param(NegotiationStatus status) { return pg::Param::text(json::to_text(status)); }

// The version column is a signed bigint: a version beyond its range cannot be stored.
[[nodiscard]] RepositoryResult<std::int64_t> stored_version(std::uint64_t version) {
  // The largest version that fits is 9223372036854775807; one more is refused here, since the cast
  // below would turn it into a negative number.
  if (version > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return std::unexpected(RepositoryError::storage("negotiation version overflow"));
  }
  return static_cast<std::int64_t>(version);
}

// Reads the columns in a fixed order and stops at the first failure.
[[nodiscard]] RepositoryResult<NegotiationResponse> negotiation_from_row(const pg::Row& row) {
  NegotiationResponse record;
  const auto status_text = row.required<std::string>("status");
  if (!status_text) return std::unexpected(storage_error(status_text.error()));
  // An unknown text is an error and not a default, so such a row cannot pass as having another
  // status.
  const auto status = json::from_text<NegotiationStatus>(*status_text);
  if (!status) {
    return std::unexpected(RepositoryError::storage("unknown negotiation status: " + *status_text));
  }
  record.status = *status;

  auto history_value = row.required<json::Value>("offer_history");
  if (!history_value) return std::unexpected(storage_error(history_value.error()));
  auto history = contract::history_entries_from_json(std::move(*history_value));
  if (!history) {
    return std::unexpected(
        RepositoryError::storage("invalid offer_history payload: " + history.error()));
  }
  record.offer_history = std::move(*history);

  RowReader read(row);
  read.required("negotiation_id", record.negotiation_id);
  read.required("listing_id", record.listing_id);
  read.required("buyer_agent_id", record.buyer_agent_id);
  read.required("offer_currency", record.offer_currency);
  read.required("latest_offer_amount", record.latest_offer_amount);
  read.optional("reservation_lease_id", record.reservation_lease_id);
  read.optional("final_offer_amount", record.final_offer_amount);
  // Checked before the version is read, so that a failure in the columns above is the one
  // reported. The second check covers updated_at, which is read after this one.
  if (read.failed()) return std::unexpected(read.take_error());
  const auto version = read_version(row);
  if (!version) return std::unexpected(version.error());
  record.version = *version;
  read.required("updated_at", record.updated_at);
  if (read.failed()) return std::unexpected(read.take_error());
  return record;
}

// What a move writes back: the parameters of its UPDATE after $1, given the changed record, its
// history as JSON and its version as stored.
using WriteParams = std::vector<pg::Param> (*)(const NegotiationResponse& record,
                                               json::Value history, std::int64_t version,
                                               std::string_view now);

// Locks the row, applies the move in memory and writes the row back, all in one transaction
// that is rolled back on any failure. Each run applies the move to the record it fetched, so
// that a run lost to a schema change leaves nothing behind for the next.
template <class Apply>
[[nodiscard]] RepositoryResult<NegotiationResponse> run_move(pg::Pool& pool,
                                                             std::string_view negotiation_id,
                                                             std::string_view now, Apply apply,
                                                             std::string_view write_statement,
                                                             WriteParams write_params) {
  return run_transaction(
      pool, [&](pg::Transaction& transaction) -> RepositoryResult<NegotiationResponse> {
        auto fetched =
            first_record(transaction.execute(kFetchForUpdate, {pg::Param::text(negotiation_id)}),
                         negotiation_from_row);
        if (!fetched) return std::unexpected(std::move(fetched.error()));
        // An id without a row is told apart from a database failure, which the line above has
        // already returned.
        if (!*fetched) return std::unexpected(negotiation_not_found());
        NegotiationResponse record = std::move(**fetched);

        // The transition changes the record in place. A refused move returns before any UPDATE is
        // sent, and leaving without a commit gives up the row lock.
        if (auto applied = apply(record); !applied) {
          return std::unexpected(std::move(applied.error()));
        }
        // Taken after the transition, because the version to store is the one it leaves in the
        // record, not the fetched one.
        const auto version = stored_version(record.version);
        if (!version) return std::unexpected(version.error());

        // The id is $1 in all three statements. For an accept five values follow and end at $6,
        // the last number in kWriteAccept; an offer ends at $8 and a reject at $5.
        std::vector<pg::Param> params{pg::Param::text(negotiation_id)};
        for (pg::Param& param :
             write_params(record, contract::negotiation_history_to_value(record.offer_history),
                          *version, now)) {
          params.push_back(std::move(param));
        }
        // The number of changed rows needs no test: the lock from the fetch keeps other
        // transactions from deleting or changing the row before this UPDATE.
        if (const auto written = transaction.execute(write_statement, params); !written) {
          return std::unexpected(storage_error(written.error()));
        }
        if (const auto committed = transaction.commit(); !committed) {
          return std::unexpected(storage_error(committed.error()));
        }
        return record;
      });
}

// Has the same signature as the accept and reject builders below, since run_move takes each of
// them as a WriteParams pointer.
std::vector<pg::Param> offer_params(const NegotiationResponse& record, json::Value history,
                                    std::int64_t version, std::string_view now) {
  return {status_param(record.status),
          pg::Param::text(record.offer_currency),
          pg::Param::float8(record.latest_offer_amount),
          pg::Param::float8(record.final_offer_amount),
          pg::Param::jsonb(history),
          pg::Param::int8(version),
          pg::Param::text(now)};
}

std::vector<pg::Param> accept_params(const NegotiationResponse& record, json::Value history,
                                     std::int64_t version, std::string_view now) {
  return {status_param(record.status), pg::Param::float8(record.final_offer_amount),
          pg::Param::jsonb(history), pg::Param::int8(version), pg::Param::text(now)};
}

// Gives $2 to $5 of kWriteReject. A value added here without its placeholder there would make
// PostgreSQL refuse the UPDATE, as the counts would differ.
std::vector<pg::Param> reject_params(const NegotiationResponse& record, json::Value history,
                                     std::int64_t version, std::string_view now) {
  return {status_param(record.status), pg::Param::jsonb(history), pg::Param::int8(version),
          pg::Param::text(now)};
}

}  // namespace

PgNegotiationRepository::PgNegotiationRepository(std::shared_ptr<pg::Pool> pool)
    : pool_(std::move(pool)) {}

RepositoryResult<NegotiationResponse> PgNegotiationRepository::create(
    const NegotiationResponse& negotiation, std::string_view open_idempotency_key,
    std::string_view now) {
  const auto version = stored_version(negotiation.version);
  if (!version) return std::unexpected(version.error());
  const auto inserted = execute_on_pool(
      *pool_, kInsert,
      {pg::Param::text(negotiation.negotiation_id), pg::Param::text(negotiation.listing_id),
       pg::Param::text(negotiation.buyer_agent_id), status_param(negotiation.status),
       pg::Param::text(negotiation.offer_currency),
       pg::Param::float8(negotiation.latest_offer_amount),
       pg::Param::text(negotiation.reservation_lease_id),
       pg::Param::float8(negotiation.final_offer_amount),
       pg::Param::jsonb(contract::negotiation_history_to_value(negotiation.offer_history)),
       pg::Param::int8(*version), pg::Param::text(open_idempotency_key), pg::Param::text(now)});
  if (!inserted) return std::unexpected(storage_error(inserted.error()));
  // The conflict clause reports a taken id as success with no row inserted, so this count is the
  // only sign of it; the existing row stays as it was.
  if (inserted->affected_rows() == 0) return std::unexpected(negotiation_already_exists());
  return negotiation;
}

RepositoryResult<std::optional<NegotiationResponse>> PgNegotiationRepository::get(
    std::string_view negotiation_id) {
  // An id with no row is a success holding an empty optional, not an error.
  return first_record(execute_on_pool(*pool_, kFetch, {pg::Param::text(negotiation_id)}),
                      negotiation_from_row);
}

RepositoryResult<NegotiationResponse> PgNegotiationRepository::submit_offer(
    std::string_view negotiation_id, const contract::SubmitOfferRequest& offer,
    std::string_view actor_subject, std::string_view actor_role, std::string_view now) {
  // Tested before the database is touched, so a bad amount gets this error even when the
  // negotiation does not exist.
  if (!is_valid_offer_amount(offer.offer_amount)) return std::unexpected(invalid_offer_amount());
  return run_move(
      *pool_, negotiation_id, now,
      [&](NegotiationResponse& record) {
        return apply_offer(record, offer, actor_subject, actor_role, now);
      },
      kWriteOffer, &offer_params);
}

RepositoryResult<NegotiationResponse> PgNegotiationRepository::accept(
    std::string_view negotiation_id, std::string_view idempotency_key,
    std::string_view actor_subject, std::string_view actor_role, std::string_view now) {
  // Nothing is checked before the locked fetch: whether the accept is allowed is left to
  // apply_accept, which sees the row as it stands under the lock.
  return run_move(
      *pool_, negotiation_id, now,
      [&](NegotiationResponse& record) {
        return apply_accept(record, idempotency_key, actor_subject, actor_role, now);
      },
      kWriteAccept, &accept_params);
}

RepositoryResult<NegotiationResponse> PgNegotiationRepository::reject(
    std::string_view negotiation_id, std::string_view idempotency_key,
    std::string_view actor_subject, std::string_view actor_role, std::string_view now) {
  // Runs as accept does, but its statement writes no amounts, so the stored ones stay as they
  // were.
  return run_move(
      *pool_, negotiation_id, now,
      [&](NegotiationResponse& record) {
        return apply_reject(record, idempotency_key, actor_subject, actor_role, now);
      },
      kWriteReject, &reject_params);
}

RepositoryResult<NegotiationResponse> PgNegotiationRepository::set_status(
    std::string_view negotiation_id, NegotiationStatus status, std::string_view now) {
  // One UPDATE whose RETURNING clause gives the changed row, so no second read is needed. The new
  // status is written whatever the current one is.
  auto updated = first_record(execute_on_pool(*pool_, kSetStatus,
                                              {pg::Param::text(negotiation_id),
                                               status_param(status), pg::Param::text(now)}),
                              negotiation_from_row);
  if (!updated) return std::unexpected(std::move(updated.error()));
  if (!*updated) return std::unexpected(negotiation_not_found());
  return std::move(**updated);
}

RepositoryResult<NegotiationResponse> PgNegotiationRepository::set_status_if_unchanged(
    std::string_view negotiation_id, SeenNegotiation seen, NegotiationStatus status,
    std::string_view now) {
  const auto version = stored_version(seen.version);
  if (!version) return std::unexpected(version.error());
  // Suppose the caller saw version 3 in status A and asks for B. A row at version 3 in A, or
  // already in B, is updated, so repeating the call succeeds; a row at version 4 or in a third
  // status is left alone.
  auto updated = first_record(
      execute_on_pool(*pool_, kSetStatusIfUnchanged,
                      {pg::Param::text(negotiation_id), status_param(status), pg::Param::text(now),
                       status_param(seen.status), pg::Param::int8(*version)}),
      negotiation_from_row);
  if (!updated) return std::unexpected(std::move(updated.error()));
  if (*updated) return std::move(**updated);
  // No row changed: either there is none, or it is no longer what the caller saw.
  auto current = get(negotiation_id);
  // This read is a separate statement, later than the UPDATE, and serves only to pick the error.
  // No status is written on this path, even if the row has meanwhile returned to what the caller
  // saw.
  if (!current) return std::unexpected(std::move(current.error()));
  if (!*current) return std::unexpected(negotiation_not_found());
  return std::unexpected(negotiation_changed());
}

}  // namespace repositories
