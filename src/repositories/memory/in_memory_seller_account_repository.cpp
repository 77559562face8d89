/*
 * Holds seller accounts in a map by account id and changes single members of them in place. Each
 * change finds the account under the write lock, edits it and returns a copy; an unknown id is a
 * successful empty result, not an error.
 */
#include "repositories/memory/in_memory_seller_account_repository.hpp"

#include <limits>
#include <mutex>
#include <string>
#include <utility>

namespace repositories {

InMemorySellerAccountRepository::InMemorySellerAccountRepository(
    std::vector<SellerAccount> accounts) {
  for (SellerAccount& account : accounts) {
    // The key is copied out first, because the account itself is then moved into the map.
    std::string id = account.seller_account_id;
    accounts_.insert_or_assign(std::move(id), std::move(account));
  }
}

RepositoryResult<std::optional<SellerAccount>> InMemorySellerAccountRepository::get_by_owner(
    std::string_view owner_id) {
  std::shared_lock lock(mutex_);
  // The map is keyed by account id, so finding an owner walks the accounts. If several share an
  // owner, the first one met is returned, and that order can differ between processes.
  for (const auto& [id, account] : accounts_) {
    if (account.owner_id == owner_id) return std::optional(account);
  }
  return std::optional<SellerAccount>();
}

RepositoryResult<std::optional<SellerAccount>> InMemorySellerAccountRepository::set_trust_level(
    std::string_view seller_account_id, std::string_view trust_level) {
  std::unique_lock lock(mutex_);
  const auto found = accounts_.find(seller_account_id);
  if (found == accounts_.end()) return std::optional<SellerAccount>();
  found->second.trust_level = std::string(trust_level);
  return std::optional(found->second);
}

RepositoryResult<std::optional<SellerAccount>> InMemorySellerAccountRepository::set_quota_override(
    std::string_view seller_account_id, std::optional<std::int32_t> quota_override) {
  std::unique_lock lock(mutex_);
  const auto found = accounts_.find(seller_account_id);
  if (found == accounts_.end()) return std::optional<SellerAccount>();
  // An empty optional clears the stored override.
  found->second.quota_override = quota_override;
  return std::optional(found->second);
}

RepositoryResult<std::optional<SellerAccount>>
InMemorySellerAccountRepository::increment_listings_created(std::string_view seller_account_id) {
  std::unique_lock lock(mutex_);
  const auto found = accounts_.find(seller_account_id);
  if (found == accounts_.end()) return std::optional<SellerAccount>();
  SellerAccount& account = found->second;
  // Tested before the increment, since signed overflow is undefined: 2147483646 still rises to
  // 2147483647, and the next call fails.
  if (account.listings_created == std::numeric_limits<std::int32_t>::max()) {
    return std::unexpected(RepositoryError::storage("listings_created would overflow"));
  }
  ++account.listings_created;
  return std::optional(account);
}

}  // namespace repositories
