#pragma once
// Seller accounts kept in process memory. Nothing in the system adds an account, so the
// product builds this store empty; tests seed it through the constructor. The setters leave
// updated_at as it was.
//
// Thread-safe: one reader-writer lock, taken within each call (get_by_owner reads, the setters
// write), so concurrent increments all count.

#include <shared_mutex>
#include <vector>

#include "repositories/memory/text_map.hpp"
#include "repositories/seller_account_repository.hpp"

namespace repositories {

class InMemorySellerAccountRepository final : public SellerAccountRepository {
 public:
  InMemorySellerAccountRepository() = default;
  // An account whose seller_account_id repeats an earlier one replaces it.
  explicit InMemorySellerAccountRepository(std::vector<SellerAccount> accounts);

  [[nodiscard]] RepositoryResult<std::optional<SellerAccount>> get_by_owner(
      std::string_view owner_id) override;
  [[nodiscard]] RepositoryResult<std::optional<SellerAccount>> set_trust_level(
      std::string_view seller_account_id, std::string_view trust_level) override;
  [[nodiscard]] RepositoryResult<std::optional<SellerAccount>> set_quota_override(
      std::string_view seller_account_id, std::optional<std::int32_t> quota_override) override;
  // Storage "listings_created would overflow" at the largest 32-bit count; the account is
  // left unchanged.
  [[nodiscard]] RepositoryResult<std::optional<SellerAccount>> increment_listings_created(
      std::string_view seller_account_id) override;

 private:
  mutable std::shared_mutex mutex_;
  TextMap<SellerAccount> accounts_;  // by seller_account_id; guarded by mutex_
};

}  // namespace repositories
