/*
 * Drives the Postgres seller account store against a live database, starting each test from one
 * account row written in plain SQL. Test data is changed through execute on the helper pool, while
 * the calls under test use the repository's own pool. Updates are checked both in the account they
 * return and in a fresh read by owner. An unknown owner or account is a success without a value,
 * so the tests look at the result first and at the optional inside it second.
 */
#include "repositories/postgres/pg_seller_account_repository.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>

#include "deadline/deadline.hpp"
#include "pg/support/database_fixture.hpp"
#include "pg/transaction.hpp"

namespace repositories {
namespace {

using namespace std::chrono_literals;
using pg_test::unique_id;

class PgSellerAccounts : public pg_test::DatabaseTest {
 protected:
  void SetUp() override {
    DatabaseTest::SetUp();
    if (HasFatalFailure()) return;
    pool_ = make_pool();
    repository_.emplace(pool_);
    account_ = unique_id("acct");
    owner_ = unique_id("owner");
    // Sets each column to a recognisable value, with old times so that a later update shows. The
    // ASSERT inside execute counts as a fatal failure of SetUp, so the test body does not run when
    // the insert fails.
    execute(
        "INSERT INTO seller_accounts (seller_account_id, owner_id, display_name, trust_level, "
        "seller_rating, quota_override, listings_created, status, hardware_fingerprint, "
        "verified_at, created_at, updated_at) VALUES ($1, $2, 'Ann', 'new', 4.50, 7, 4, "
        "'suspended', 'hw-1', '2026-03-01 10:00:00.25+02', '2026-01-01 00:00:00+00', "
        "'2026-01-02 00:00:00+00')",
        {pg::Param::text(account_), pg::Param::text(owner_)});
  }

  void execute(std::string_view sql, std::initializer_list<pg::Param> params) {
    auto connection = helper_pool().acquire();
    ASSERT_TRUE(connection) << connection.error().message;
    const auto result = connection->execute(sql, params);
    ASSERT_TRUE(result) << result.error().message;
  }

  // Reads by owner, not by account id, so it also confirms updates that were addressed by account
  // id. An absent account is recorded as a failure and replaced by a default one.
  SellerAccount stored() {
    const auto account = repository_->get_by_owner(owner_);
    EXPECT_TRUE(account) << account.error().message;
    EXPECT_TRUE(account->has_value());
    return account->value_or(SellerAccount{});
  }

  std::shared_ptr<pg::Pool> pool_;
  std::optional<PgSellerAccountRepository> repository_;
  std::string account_;
  std::string owner_;
};

TEST_F(PgSellerAccounts, GetByOwnerReadsEveryMemberWithTheDatabasesTimeTexts) {
  // Times keep the server's text form, with a space, the fraction and a short offset:
  // 10:00:00.25+02 comes back as 08:00:00.25+00. The rating, written as 4.50, reads as the number
  // 4.5.
  const SellerAccount expected{
      .seller_account_id = account_,
      .owner_id = owner_,
      .display_name = "Ann",
      .trust_level = "new",
      .seller_rating = 4.5,
      .quota_override = 7,
      .listings_created = 4,
      .status = "suspended",
      .hardware_fingerprint = "hw-1",
      .verified_at = "2026-03-01 08:00:00.25+00",
      .created_at = "2026-01-01 00:00:00+00",
      .updated_at = "2026-01-02 00:00:00+00",
  };
  EXPECT_EQ(stored(), expected);
}

TEST_F(PgSellerAccounts, OwnersAndAccountsAreMatchedExactly) {
  // A trailing space, a leading space and a prefix in capitals: each would match if the lookup
  // trimmed its input or ignored case.
  for (const std::string& other : {owner_ + " ", " " + owner_, "OWNER" + owner_.substr(5)}) {
    SCOPED_TRACE(other);
    const auto account = repository_->get_by_owner(other);
    ASSERT_TRUE(account) << account.error().message;
    EXPECT_FALSE(account->has_value());
  }
  const std::string unknown = account_ + "x";
  // None of the three updates treats an unknown account as an error; each returns success with no
  // account.
  for (const auto& result : {repository_->set_trust_level(unknown, "trusted"),
                             repository_->set_quota_override(unknown, 1),
                             repository_->increment_listings_created(unknown)}) {
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_FALSE(result->has_value());
  }
  // The real account still has its inserted time, so none of the updates above reached it.
  EXPECT_EQ(stored().updated_at, "2026-01-02 00:00:00+00");
}

TEST_F(PgSellerAccounts, UpdatesReturnTheAccountWithTheDatabasesNow) {
  const auto trusted = repository_->set_trust_level(account_, "trusted");
  ASSERT_TRUE(trusted && trusted->has_value());
  EXPECT_EQ((*trusted)->trust_level, "trusted");
  EXPECT_EQ((*trusted)->created_at, "2026-01-01 00:00:00+00");
  // The new time comes from the database clock, so the test cannot name it and only checks that
  // the inserted one is gone. The created_at check above shows that the other time is left alone.
  EXPECT_NE((*trusted)->updated_at, "2026-01-02 00:00:00+00");
  EXPECT_EQ(**trusted, stored());

  // An absent override is written as NULL and removes the 7 from SetUp; it does not mean "leave as
  // it is".
  const auto cleared = repository_->set_quota_override(account_, std::nullopt);
  ASSERT_TRUE(cleared && cleared->has_value());
  EXPECT_FALSE((*cleared)->quota_override.has_value());
  EXPECT_FALSE(stored().quota_override.has_value());

  // A negative override is stored as given, so the store applies no lower limit.
  const auto set = repository_->set_quota_override(account_, -3);
  ASSERT_TRUE(set && set->has_value());
  EXPECT_EQ((*set)->quota_override, -3);

  const auto incremented = repository_->increment_listings_created(account_);
  ASSERT_TRUE(incremented && incremented->has_value());
  EXPECT_EQ((*incremented)->listings_created, 5);
  EXPECT_EQ(stored().listings_created, 5);
}

TEST_F(PgSellerAccounts, RatingIsReadFromItsTextAndAbsentWhenNull) {
  execute("UPDATE seller_accounts SET seller_rating = NULL WHERE seller_account_id = $1",
          {pg::Param::text(account_)});
  EXPECT_FALSE(stored().seller_rating.has_value());
  // The column can hold NaN, and it must arrive as a present value. NaN is unequal even to itself,
  // hence isnan; the fallback of 0.0 makes an absent rating fail the check.
  execute("UPDATE seller_accounts SET seller_rating = 'NaN' WHERE seller_account_id = $1",
          {pg::Param::text(account_)});
  EXPECT_TRUE(std::isnan(stored().seller_rating.value_or(0.0)));
}

TEST_F(PgSellerAccounts, IncrementBeyondTheLargestCountIsRefusedAndChangesNothing) {
  // The largest 32-bit count. One more does not fit the column, and the server must refuse it
  // instead of wrapping to -2147483648; the failed statement leaves the row as it was.
  execute("UPDATE seller_accounts SET listings_created = 2147483647 WHERE seller_account_id = $1",
          {pg::Param::text(account_)});
  const auto refused = repository_->increment_listings_created(account_);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            RepositoryError::storage("error returned from database: integer out of range"));
  EXPECT_EQ(stored().listings_created, std::numeric_limits<std::int32_t>::max());
}

TEST_F(PgSellerAccounts, UpdateBlockedByALockIsAbandonedAtTheDeadline) {
  auto holder_connection = helper_pool().acquire();
  ASSERT_TRUE(holder_connection) << holder_connection.error().message;
  auto holder = pg::Transaction::begin(std::move(*holder_connection));
  ASSERT_TRUE(holder) << holder.error().message;
  // Locks the account row until the commit below, so the increment has to wait for it.
  ASSERT_TRUE(
      holder->execute("SELECT 1 FROM seller_accounts WHERE seller_account_id = $1 FOR UPDATE",
                      {pg::Param::text(account_)}));
  // Identifies the lock holder to the server, so that the test can check whether a session still
  // waits on it.
  const auto holder_pid =
      holder->execute("SELECT pg_backend_pid() AS pid")->row(0).required<std::int32_t>("pid");
  ASSERT_TRUE(holder_pid);

  // An idle connection in the pool, so that the deadline meets the statement, not the connect.
  ASSERT_TRUE(repository_->get_by_owner(owner_));
  const auto start = std::chrono::steady_clock::now();
  {
    // Counted from start, so the time check below uses the same origin. The block limits the
    // deadline to this one call.
    const deadline::Scoped deadline(start + 200ms);
    EXPECT_THROW((void)repository_->increment_listings_created(account_), deadline::Reached);
  }
  // Shows that the call really waited for the lock until the deadline and did not fail early for
  // some other reason.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 200ms);
  // The call gives up at once; the pool cancels the abandoned statement soon after. Had the
  // lock been released first, the statement could still have taken effect.
  EXPECT_TRUE(no_one_waits_on(*holder_pid));
  ASSERT_TRUE(holder->commit());

  // The pool gives out a healthy connection and the abandoned increment never happened.
  const auto next = repository_->increment_listings_created(account_);
  ASSERT_TRUE(next && next->has_value()) << (next ? "" : next.error().message);
  // The row began with 4, so 5 means that exactly one increment counted; had the abandoned one
  // gone through, this would be 6.
  EXPECT_EQ((*next)->listings_created, 5);
}

}  // namespace
}  // namespace repositories
