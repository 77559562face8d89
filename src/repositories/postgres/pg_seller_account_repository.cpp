#include "repositories/postgres/pg_seller_account_repository.hpp"

#include <string>
#include <utility>

#include "repositories/postgres/pool_statement.hpp"
#include "repositories/postgres/storage_error.hpp"

namespace repositories {
namespace {

constexpr std::string_view kGetByOwner =
    "SELECT seller_account_id, owner_id, display_name, trust_level, "
    "seller_rating::TEXT AS seller_rating, quota_override, listings_created, status, "
    "hardware_fingerprint, verified_at::TEXT AS verified_at, created_at::TEXT AS created_at, "
    "updated_at::TEXT AS updated_at FROM seller_accounts WHERE owner_id = $1";

constexpr std::string_view kSetTrustLevel =
    "UPDATE seller_accounts SET trust_level = $1, updated_at = now() "
    "WHERE seller_account_id = $2 RETURNING seller_account_id, owner_id, display_name, "
    "trust_level, seller_rating::TEXT AS seller_rating, quota_override, listings_created, "
    "status, hardware_fingerprint, verified_at::TEXT AS verified_at, "
    "created_at::TEXT AS created_at, updated_at::TEXT AS updated_at";

constexpr std::string_view kSetQuotaOverride =
    "UPDATE seller_accounts SET quota_override = $1, updated_at = now() "
    "WHERE seller_account_id = $2 RETURNING seller_account_id, owner_id, display_name, "
    "trust_level, seller_rating::TEXT AS seller_rating, quota_override, listings_created, "
    "status, hardware_fingerprint, verified_at::TEXT AS verified_at, "
    "created_at::TEXT AS created_at, updated_at::TEXT AS updated_at";

constexpr std::string_view kIncrementListingsCreated =
    "UPDATE seller_accounts SET listings_created = listings_created + 1, updated_at = now() "
    "WHERE seller_account_id = $1 RETURNING seller_account_id, owner_id, display_name, "
    "trust_level, seller_rating::TEXT AS seller_rating, quota_override, listings_created, "
    "status, hardware_fingerprint, verified_at::TEXT AS verified_at, "
    "created_at::TEXT AS created_at, updated_at::TEXT AS updated_at";

RepositoryResult<SellerAccount> seller_account_from_row(const pg::Row& row) {
  SellerAccount account;
  std::optional<pg::Error> failure;
  const auto required = [&]<class T>(std::string_view column, T& out) {
    if (failure) return;
    auto value = row.required<T>(column);
    if (value) {
      out = std::move(*value);
    } else {
      failure = std::move(value.error());
    }
  };
  const auto optional = [&]<class T>(std::string_view column, std::optional<T>& out) {
    if (failure) return;
    auto value = row.optional<T>(column);
    if (value) {
      out = std::move(*value);
    } else {
      failure = std::move(value.error());
    }
  };
  required("seller_account_id", account.seller_account_id);
  required("owner_id", account.owner_id);
  optional("display_name", account.display_name);
  required("trust_level", account.trust_level);
  // An unreadable or unparsable rating is no rating.
  if (!failure) {
    if (const auto rating = row.lenient<std::string>("seller_rating")) {
      if (const auto parsed = parse_float_text(*rating)) account.seller_rating = *parsed;
    }
  }
  optional("quota_override", account.quota_override);
  required("listings_created", account.listings_created);
  required("status", account.status);
  optional("hardware_fingerprint", account.hardware_fingerprint);
  optional("verified_at", account.verified_at);
  required("created_at", account.created_at);
  required("updated_at", account.updated_at);
  if (failure) return std::unexpected(storage_error(*failure));
  return account;
}

}  // namespace

PgSellerAccountRepository::PgSellerAccountRepository(std::shared_ptr<pg::Pool> pool)
    : pool_(std::move(pool)) {}

RepositoryResult<std::optional<SellerAccount>> PgSellerAccountRepository::fetch_one(
    std::string_view statement, std::initializer_list<pg::Param> params) {
  const auto result = execute_on_pool(*pool_, statement, params);
  if (!result) return std::unexpected(storage_error(result.error()));
  const auto row = result->first_row();
  if (!row) return std::optional<SellerAccount>();
  auto account = seller_account_from_row(*row);
  if (!account) return std::unexpected(std::move(account.error()));
  return std::optional<SellerAccount>(std::move(*account));
}

RepositoryResult<std::optional<SellerAccount>> PgSellerAccountRepository::get_by_owner(
    std::string_view owner_id) {
  return fetch_one(kGetByOwner, {pg::Param::text(owner_id)});
}

RepositoryResult<std::optional<SellerAccount>> PgSellerAccountRepository::set_trust_level(
    std::string_view seller_account_id, std::string_view trust_level) {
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
