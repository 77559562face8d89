#pragma once
// The store of seller accounts, in memory or in PostgreSQL, shared by every call.
//
// Implementations are safe to call from many threads at once. Every result is a copy; none
// means no account matched and is not an error.

#include <cstdint>
#include <optional>
#include <string_view>

#include "repositories/repository_error.hpp"
#include "repositories/seller_account.hpp"

namespace repositories {

class SellerAccountRepository {
 public:
  virtual ~SellerAccountRepository() = default;

  // An account whose owner_id equals `owner_id` byte for byte (which one, when several do,
  // is not defined).
  [[nodiscard]] virtual RepositoryResult<std::optional<SellerAccount>> get_by_owner(
      std::string_view owner_id) = 0;

  // The setters find the account by seller_account_id, change the one member and return the
  // account as it now is.
  [[nodiscard]] virtual RepositoryResult<std::optional<SellerAccount>> set_trust_level(
      std::string_view seller_account_id, std::string_view trust_level) = 0;
  // An absent override clears the account's override.
  [[nodiscard]] virtual RepositoryResult<std::optional<SellerAccount>> set_quota_override(
      std::string_view seller_account_id, std::optional<std::int32_t> quota_override) = 0;
  [[nodiscard]] virtual RepositoryResult<std::optional<SellerAccount>> increment_listings_created(
      std::string_view seller_account_id) = 0;
};

}  // namespace repositories
