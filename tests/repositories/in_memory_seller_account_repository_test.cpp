/*
 * Checks the in-memory seller account store, which starts empty or from a list of accounts given
 * to its constructor. Reads go by owner and changes go by account id; when neither matches, the
 * call succeeds with an empty optional. Accounts are compared as wholes, so a change to a member
 * that should have stayed is noticed.
 */
#include "repositories/memory/in_memory_seller_account_repository.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace repositories {
namespace {

// The two times are fixed and differ, so a setter that refreshed updated_at would fail the
// comparison with an account built here.
SellerAccount account(std::string id, std::string owner, std::int32_t listings_created = 0) {
  SellerAccount a;
  a.seller_account_id = std::move(id);
  a.owner_id = std::move(owner);
  a.display_name = "Shop";
  a.trust_level = "new";
  a.listings_created = listings_created;
  a.status = "active";
  a.created_at = "2026-01-01T00:00:00Z";
  a.updated_at = "2026-01-02T00:00:00Z";
  return a;
}

// The account a call yields; a failed call fails the test.
std::optional<SellerAccount> yielded(const RepositoryResult<std::optional<SellerAccount>>& result) {
  // The streamed message is evaluated only when the check fails. That matters because error() must
  // not be called on a result that holds a value.
  EXPECT_TRUE(result) << result.error().to_string();
  return result.value_or(std::nullopt);
}

const std::optional<SellerAccount> kNone;

TEST(InMemorySellerAccountRepository, EmptyStoreFindsNothingAndCreatesNothing) {
  InMemorySellerAccountRepository store;
  EXPECT_EQ(yielded(store.get_by_owner("owner-1")), kNone);
  EXPECT_EQ(yielded(store.set_trust_level("acc-1", "trusted")), kNone);
  EXPECT_EQ(yielded(store.set_quota_override("acc-1", 5)), kNone);
  EXPECT_EQ(yielded(store.increment_listings_created("acc-1")), kNone);
  EXPECT_EQ(yielded(store.get_by_owner("owner-1")), kNone);
}

TEST(InMemorySellerAccountRepository, FindsAnAccountByItsExactOwner) {
  InMemorySellerAccountRepository store({account("acc-1", "owner-1"), account("acc-2", "owner-2")});
  EXPECT_EQ(yielded(store.get_by_owner("owner-2")), std::optional(account("acc-2", "owner-2")));
  // The owner is compared as it stands: other case, a leading or trailing blank, an account id and
  // empty text all miss.
  for (const char* owner : {"Owner-1", " owner-1", "owner-1 ", "acc-1", ""}) {
    SCOPED_TRACE(owner);
    EXPECT_EQ(yielded(store.get_by_owner(owner)), kNone);
  }
  // Setters look accounts up by their id, not by owner.
  EXPECT_EQ(yielded(store.set_trust_level("owner-1", "trusted")), kNone);
}

TEST(InMemorySellerAccountRepository, SettersChangeOneMemberAndReturnTheAccountAsStored) {
  InMemorySellerAccountRepository store({account("acc-1", "owner-1", 4)});
  // This expected account gathers the changes step by step, so each comparison also shows that the
  // earlier changes were kept.
  SellerAccount expected = account("acc-1", "owner-1", 4);

  expected.trust_level = "trusted";
  EXPECT_EQ(yielded(store.set_trust_level("acc-1", "trusted")), std::optional(expected));
  expected.quota_override = 12;
  EXPECT_EQ(yielded(store.set_quota_override("acc-1", 12)), std::optional(expected));
  // An empty override removes the one set before; it does not mean "leave as is".
  expected.quota_override = std::nullopt;
  EXPECT_EQ(yielded(store.set_quota_override("acc-1", std::nullopt)), std::optional(expected));
  expected.listings_created = 5;
  auto incremented = store.increment_listings_created("acc-1");
  EXPECT_EQ(yielded(incremented), std::optional(expected));

  // The result is a copy, and updated_at was never touched.
  incremented.value()->trust_level = "restricted";
  EXPECT_EQ(yielded(store.get_by_owner("owner-1")), std::optional(expected));
}

TEST(InMemorySellerAccountRepository, IncrementRefusesToOverflowTheCounter) {
  const std::int32_t max = std::numeric_limits<std::int32_t>::max();
  // Starting one below the maximum, the first increment reaches 2147483647 and still succeeds. The
  // second would overflow a signed integer, which is undefined, so it has to be refused before the
  // addition.
  InMemorySellerAccountRepository store({account("acc-1", "owner-1", max - 1)});
  EXPECT_EQ(store.increment_listings_created("acc-1").value()->listings_created, max);
  const auto overflow = store.increment_listings_created("acc-1");
  ASSERT_FALSE(overflow);
  EXPECT_EQ(overflow.error().kind, RepositoryErrorKind::Storage);
  EXPECT_EQ(store.get_by_owner("owner-1").value()->listings_created, max);
}

}  // namespace
}  // namespace repositories
