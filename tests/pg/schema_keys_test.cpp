// Keys of the schema that back up the stores' own rules whatever else writes the tables: one
// seller account per owner (the listing reads join on it), one active lease per listing.

#include <gtest/gtest.h>

#include <string>

#include "pg/param.hpp"
#include "pg/pool.hpp"
#include "pg/support/database_fixture.hpp"

namespace {

using pg_test::unique_id;

// Each test here writes through run with fresh ids and leaves its rows behind, so tests sharing
// the database do not collide on them.
class SchemaKeys : public pg_test::DatabaseTest {
 protected:
  // Hands errors back instead of failing the test, because the last insert of each test has to be
  // refused. A failed acquire arrives in the same error type as a refused statement.
  pg::Expected<pg::Result> run(std::string_view sql, std::initializer_list<pg::Param> params) {
    auto connection = helper_pool().acquire();
    if (!connection) return std::unexpected(connection.error());
    return connection->execute(sql, params);
  }
};

TEST_F(SchemaKeys, AnOwnerHasAtMostOneSellerAccount) {
  const std::string owner = unique_id("owner");
  constexpr std::string_view kInsert =
      "INSERT INTO seller_accounts (seller_account_id, owner_id, trust_level, status) "
      "VALUES ($1, $2, 'standard', 'active')";
  // The account id is new in both inserts, so only the repeated owner_id can clash.
  const auto first = run(kInsert, {pg::Param::text(unique_id("acct")), pg::Param::text(owner)});
  ASSERT_TRUE(first) << first.error().message;
  const auto second = run(kInsert, {pg::Param::text(unique_id("acct")), pg::Param::text(owner)});
  ASSERT_FALSE(second);
  // A lost connection would satisfy the assertion above too; the message prefix proves that a
  // unique key refused the row.
  EXPECT_TRUE(second.error().message.starts_with(
      "error returned from database: duplicate key value violates unique constraint"))
      << second.error().message;
}

TEST_F(SchemaKeys, AListingHasAtMostOneActiveLease) {
  const std::string listing = unique_id("lst");
  const auto lease = [&](std::string_view status) {
    return run(
        "INSERT INTO reservation_leases (lease_id, negotiation_id, listing_id, reserved_by, "
        "status, expires_at, created_at, updated_at) VALUES ($1, 'neg_x', $2, 'agent-1', $3, "
        "now(), now(), now())",
        {pg::Param::text(unique_id("lease")), pg::Param::text(listing), pg::Param::text(status)});
  };
  // The cancelled and released rows go in while an active one exists, so the key must count active
  // leases only; a plain unique key on listing_id would already refuse the second insert.
  ASSERT_TRUE(lease("active"));
  ASSERT_TRUE(lease("cancelled"));
  ASSERT_TRUE(lease("released"));
  const auto second_active = lease("active");
  ASSERT_FALSE(second_active);
  EXPECT_TRUE(second_active.error().message.starts_with(
      "error returned from database: duplicate key value violates unique constraint"))
      << second_active.error().message;
}

}  // namespace
