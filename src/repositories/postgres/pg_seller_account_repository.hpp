#pragma once
// Seller accounts in PostgreSQL: one statement per call on the table seller_accounts, which
// the system reads and updates but never creates, inserts into or deletes from. The times are
// PostgreSQL's own text of the value (date style ISO, time zone UTC); every update sets
// updated_at to the database's now().
//
// Thread-safe: each call takes its own pooled connection. Every database failure, and a row
// that does not read as an account, is a Storage error; an update has taken effect even when
// its returned row does not read.

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "pg/pool.hpp"
#include "repositories/seller_account_repository.hpp"

namespace repositories {

class PgSellerAccountRepository final : public SellerAccountRepository {
 public:
  explicit PgSellerAccountRepository(std::shared_ptr<pg::Pool> pool);

  [[nodiscard]] RepositoryResult<std::optional<SellerAccount>> get_by_owner(
      std::string_view owner_id) override;
  [[nodiscard]] RepositoryResult<std::optional<SellerAccount>> set_trust_level(
      std::string_view seller_account_id, std::string_view trust_level) override;
  [[nodiscard]] RepositoryResult<std::optional<SellerAccount>> set_quota_override(
      std::string_view seller_account_id, std::optional<std::int32_t> quota_override) override;
  // The database refuses a count beyond the largest 32-bit integer; the stored count stays.
  [[nodiscard]] RepositoryResult<std::optional<SellerAccount>> increment_listings_created(
      std::string_view seller_account_id) override;

 private:
  [[nodiscard]] RepositoryResult<std::optional<SellerAccount>> fetch_one(
      std::string_view statement, std::initializer_list<pg::Param> params);

  std::shared_ptr<pg::Pool> pool_;
};

}  // namespace repositories
