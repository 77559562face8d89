/*
 * Picks one of four fixed statements per call, runs it on a pooled connection and maps the first
 * returned row to an account. The statements share one column list, so the single row mapper finds
 * the same column names whichever of them ran. The public methods only choose a statement and
 * order its parameters; fetch_one does the rest, and a statement that matches no account yields an
 * empty optional rather than an error.
 */
#include "repositories/postgres/pg_seller_account_repository.hpp"

#include <string>
#include <utility>

#include "repositories/postgres/pool_statement.hpp"
#include "repositories/postgres/row_reader.hpp"
#include "repositories/postgres/statement_text.hpp"
#include "repositories/postgres/storage_error.hpp"

namespace repositories {
namespace {

// The columns of every statement that returns seller accounts.
constexpr std::string_view kSellerColumns =
    "seller_account_id, owner_id, display_name, trust_level, "
    "seller_rating::TEXT AS seller_rating, quota_override, listings_created, status, "
    "hardware_fingerprint, verified_at::TEXT AS verified_at, created_at::TEXT AS created_at, "
    "updated_at::TEXT AS updated_at";

// Joined once during static initialization; kSellerColumns is constexpr, so it already has its
// value by then.
const std::string kGetByOwner =
    join_clauses({"SELECT", kSellerColumns, "FROM seller_accounts WHERE owner_id = $1"}, ' ');

// RETURNING hands back the row as it stands after the update, so no second read is needed. An
// unknown id updates nothing and returns no row.
const std::string kSetTrustLevel =
    join_clauses({"UPDATE seller_accounts SET trust_level = $1, updated_at = now() "
                  "WHERE seller_account_id = $2 RETURNING",
                  kSellerColumns},
                 ' ');

const std::string kSetQuotaOverride =
    join_clauses({"UPDATE seller_accounts SET quota_override = $1, updated_at = now() "
                  "WHERE seller_account_id = $2 RETURNING",
                  kSellerColumns},
                 ' ');

// The database adds to the value it holds, so concurrent calls do not lose counts as a read
// followed by a write could: two calls on a stored 7 leave 9.
const std::string kIncrementListingsCreated = join_clauses(
    {"UPDATE seller_accounts SET listings_created = listings_created + 1, updated_at = now() "
     "WHERE seller_account_id = $1 RETURNING",
     kSellerColumns},
    ' ');

// Reads the columns in order. After the first failure the reader skips its later reads, so the one
// check at the end reports that first error and no half-filled account gets out.
[[nodiscard]] RepositoryResult<SellerAccount> seller_account_from_row(const pg::Row& row) {
  SellerAccount account;
  RowReader read(row);
  read.required("seller_account_id", account.seller_account_id);
  read.required("owner_id", account.owner_id);
  read.optional("display_name", account.display_name);
  read.required("trust_level", account.trust_level);
  // An unreadable or unparsable rating is no rating.
  if (!read.failed()) {
    // Read from the row directly, because a failure kept by the reader would reject the whole
    // account. A text of "4.50" gives 4.5, while "abc" leaves the rating empty and the mapping
    // goes on.
    if (const auto rating = row.lenient<std::string>("seller_rating")) {
      if (const auto parsed = parse_float_text(*rating)) account.seller_rating = *parsed;
    }
  }
  read.optional("quota_override", account.quota_override);
  read.required("listings_created", account.listings_created);
  read.required("status", account.status);
  read.optional("hardware_fingerprint", account.hardware_fingerprint);
  read.optional("verified_at", account.verified_at);
  read.required("created_at", account.created_at);
  read.required("updated_at", account.updated_at);
  if (read.failed()) return std::unexpected(read.take_error());
  return account;
}

}  // namespace

PgSellerAccountRepository::PgSellerAccountRepository(std::shared_ptr<pg::Pool> pool)
    : pool_(std::move(pool)) {}

RepositoryResult<std::optional<SellerAccount>> PgSellerAccountRepository::fetch_one(
    std::string_view statement, std::initializer_list<pg::Param> params) {
  // The result is a temporary that lives until this whole expression ends, so the row stays valid
  // while it is mapped; the account owns its strings and outlives it.
  return first_record(execute_on_pool(*pool_, statement, params), seller_account_from_row);
}

RepositoryResult<std::optional<SellerAccount>> PgSellerAccountRepository::get_by_owner(
    std::string_view owner_id) {
  return fetch_one(kGetByOwner, {pg::Param::text(owner_id)});
}

RepositoryResult<std::optional<SellerAccount>> PgSellerAccountRepository::set_trust_level(
    std::string_view seller_account_id, std::string_view trust_level) {
  // The parameters follow $1 and $2 of the statement, not the order of the method's arguments.
  // Both are texts, so swapping them would still compile but look up the wrong account.
  return fetch_one(kSetTrustLevel,
                   {pg::Param::text(trust_level), pg::Param::text(seller_account_id)});
}

RepositoryResult<std::optional<SellerAccount>> PgSellerAccountRepository::set_quota_override(
    std::string_view seller_account_id, std::optional<std::int32_t> quota_override) {
  return fetch_one(kSetQuotaOverride,
                   {pg::Param::int4(quota_override), pg::Param::text(seller_account_id)});
}

RepositoryResult<std::optional<SellerAccount>>
PgSellerAccountRepository::increment_listings_created(std::string_view seller_account_id) {
  return fetch_one(kIncrementListingsCreated, {pg::Param::text(seller_account_id)});
}

}  // namespace repositories
