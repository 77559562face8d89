// Statements are prepared once per connection, in the exchange of their first run, and every
// statement costs one exchange with the server. What the server holds is read back from
// pg_prepared_statements of the connection's own session.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "pg/param.hpp"
#include "pg/pool.hpp"
#include "pg/statement_cache.hpp"
#include "pg/support/database_fixture.hpp"
#include "pg/transaction.hpp"
#include "repositories/postgres/pg_listing_repository.hpp"

namespace {

using pg_test::DatabaseTest;

class PreparedStatements : public DatabaseTest {
 protected:
  void SetUp() override {
    DatabaseTest::SetUp();
    if (HasFatalFailure()) return;
    // One connection: every acquisition gets the same session back.
    pool_ = make_pool({.max_connections = 1});
    ASSERT_TRUE(pool_);
  }

  pg::PooledConnection connection() {
    auto connection = pool_->acquire();
    EXPECT_TRUE(connection.has_value()) << connection.error().message;
    return std::move(*connection);
  }

  // How many statements of the session hold exactly this text.
  static std::int64_t prepared_with_text(pg::PooledConnection& connection, std::string_view sql) {
    const auto result = connection.execute(
        "SELECT count(*)::int8 AS n FROM pg_prepared_statements WHERE statement = $1",
        {pg::Param::text(sql)});
    EXPECT_TRUE(result) << result.error().message;
    return result ? result->row(0).required<std::int64_t>("n").value_or(-1) : -1;
  }

  static std::int64_t prepared_count(pg::PooledConnection& connection) {
    const auto result =
        connection.execute("SELECT count(*)::int8 AS n FROM pg_prepared_statements");
    EXPECT_TRUE(result) << result.error().message;
    return result ? result->row(0).required<std::int64_t>("n").value_or(-1) : -1;
  }

  std::shared_ptr<pg::Pool> pool_;
};

TEST_F(PreparedStatements, AStatementIsParsedOnceAndEachRunIsOneExchange) {
  const std::string sql = "SELECT $1::int4 + 1 AS n, '" + pg_test::unique_id("p") + "' AS tag";
  auto session = connection();
  for (std::int32_t i = 0; i < 3; ++i) {
    const std::uint64_t before = pool_->exchanges();
    const auto result = session.execute(sql, {pg::Param::int4(i)});
    EXPECT_EQ(pool_->exchanges() - before, 1u) << "run " << i;
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(result->row(0).required<std::int32_t>("n"), i + 1);
  }
  EXPECT_EQ(prepared_with_text(session, sql), 1);
}

TEST_F(PreparedStatements, TheSameTextWithOtherParameterTypesIsAStatementOfItsOwn) {
  const std::string sql = "SELECT $1 AS v, '" + pg_test::unique_id("p") + "' AS tag";
  auto session = connection();
  const auto as_text = session.execute(sql, {pg::Param::text("12")});
  ASSERT_TRUE(as_text) << as_text.error().message;
  EXPECT_EQ(as_text->row(0).required<std::string>("v"), "12");
  const auto as_number = session.execute(sql, {pg::Param::int8(std::int64_t{12})});
  ASSERT_TRUE(as_number) << as_number.error().message;
  EXPECT_EQ(as_number->row(0).required<std::int64_t>("v"), 12);
  EXPECT_EQ(prepared_with_text(session, sql), 2);
}

TEST_F(PreparedStatements, FailuresKeepTheirOwnTextsAndLeaveTheConnectionUsable) {
  auto session = connection();
  const std::string tag = pg_test::unique_id("p");
  // Refused when run: prepared all the same, so the second run binds the prepared statement.
  const std::string divide = "SELECT 10 / $1::int4 AS n, '" + tag + "' AS tag";
  for (int run = 0; run < 2; ++run) {
    const auto refused = session.execute(divide, {pg::Param::int4(0)});
    ASSERT_FALSE(refused) << "run " << run;
    EXPECT_EQ(refused.error().message, "error returned from database: division by zero");
  }
  const auto divided = session.execute(divide, {pg::Param::int4(5)});
  ASSERT_TRUE(divided) << divided.error().message;
  EXPECT_EQ(divided->row(0).required<std::int32_t>("n"), 2);

  // Refused when parsed: nothing is kept, and every run reports the server's own text.
  const std::string broken = "SELEC 1 AS " + tag;
  for (int run = 0; run < 2; ++run) {
    const auto refused = session.execute(broken, {});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message,
              "error returned from database: syntax error at or near \"SELEC\"");
  }
  EXPECT_EQ(prepared_with_text(session, broken), 0);
}

TEST_F(PreparedStatements, AFailedTransactionRollsBackAndTheConnectionIsPooledAgain) {
  std::int32_t first_pid = 0;
  {
    auto session = connection();
    first_pid = backend_pid(session);
    auto transaction = pg::Transaction::begin(std::move(session));
    ASSERT_TRUE(transaction) << transaction.error().message;
    const auto refused = transaction->execute("SELECT 1 / 0 AS n");
    ASSERT_FALSE(refused);
    // The ROLLBACK of the destructor is prepared and run inside the failed transaction.
  }
  auto session = connection();
  EXPECT_EQ(backend_pid(session), first_pid);
  const auto works = session.execute("SELECT 1 AS n");
  EXPECT_TRUE(works) << works.error().message;
}

TEST_F(PreparedStatements, ACommitAfterAFailedStatementFailsAndWritesNothing) {
  const std::string owner = pg_test::unique_id("aborted");
  {
    auto transaction = pg::Transaction::begin(connection());
    ASSERT_TRUE(transaction) << transaction.error().message;
    ASSERT_TRUE(transaction->execute(
        "INSERT INTO seller_accounts (seller_account_id, owner_id, trust_level, status) "
        "VALUES ($1, $1, 'new', 'active')",
        {pg::Param::text(owner)}));
    ASSERT_FALSE(transaction->execute("SELECT 1 / 0 AS n"));
    const auto committed = transaction->commit();
    ASSERT_FALSE(committed);
    EXPECT_EQ(committed.error().message,
              "error returned from database: the transaction was rolled back instead of "
              "committed");
  }
  auto session = connection();
  const auto written =
      session.execute("SELECT count(*)::integer AS n FROM seller_accounts WHERE owner_id = $1",
                      {pg::Param::text(owner)});
  ASSERT_TRUE(written) << written.error().message;
  EXPECT_EQ(written->row(0).required<std::int32_t>("n"), 0);
}

TEST_F(PreparedStatements, TheLeastRecentlyUsedAreDeallocatedBeyondTheCapacity) {
  auto session = connection();
  const std::string tag = pg_test::unique_id("p");
  const auto numbered = [&](std::size_t i) {
    return "SELECT " + std::to_string(i) + " AS n, '" + tag + "' AS tag";
  };
  const std::size_t statements = pg::StatementCache::kDefaultCapacity + 10;
  for (std::size_t i = 0; i < statements; ++i) {
    const auto result = session.execute(numbered(i), {});
    ASSERT_TRUE(result) << result.error().message;
  }
  // The count statement is one more; what was pushed out is gone from the server but for the
  // last one retired, which goes with the next statement prepared.
  EXPECT_LE(prepared_count(session),
            static_cast<std::int64_t>(pg::StatementCache::kDefaultCapacity) + 1);
  EXPECT_EQ(prepared_with_text(session, numbered(0)), 0);
  EXPECT_EQ(prepared_with_text(session, numbered(statements - 1)), 1);

  // A statement pushed out is prepared again when it comes back.
  const auto again = session.execute(numbered(0), {});
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_EQ(again->row(0).required<std::int32_t>("n"), 0);
}

TEST_F(PreparedStatements, ASearchCostsTheIdleTestAndOneExchange) {
  repositories::PgListingRepository listings(pool_);
  const contract::SearchRequest request{
      .location = contract::SearchLocationFilter{.country_code = pg_test::unique_id("C")}};
  for (int run = 0; run < 3; ++run) {
    const std::uint64_t before = pool_->exchanges();
    const auto response = listings.search(request);
    ASSERT_TRUE(response) << response.error().message;
    // The first run also opens the session; later ones find the connection idle in the pool.
    if (run > 0) {
      EXPECT_EQ(pool_->exchanges() - before, 2u) << "run " << run;
    }
  }
  auto session = connection();
  EXPECT_EQ(prepared_count(session) - 1, 1);  // the search's statement, and the count's own
}

}  // namespace
