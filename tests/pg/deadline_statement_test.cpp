// Statements that outlive the call's deadline, and transactions that end without a commit.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "deadline/cutoff.hpp"
#include "deadline/deadline.hpp"
#include "pg/pool.hpp"
#include "pg/support/database_fixture.hpp"
#include "pg/transaction.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using pg_test::DatabaseTest;
using pg_test::unique_id;

class Statements : public DatabaseTest {
 protected:
  void SetUp() override {
    DatabaseTest::SetUp();
    if (HasFatalFailure()) return;
    account_ = unique_id("acct");
    auto connection = helper_pool().acquire();
    ASSERT_TRUE(connection) << connection.error().message;
    ASSERT_TRUE(connection->execute(
        "INSERT INTO seller_accounts (seller_account_id, owner_id, trust_level, status) "
        "VALUES ($1, $1, 'new', 'active')",
        {pg::Param::text(account_)}));
  }

  // Another session that holds the row lock of the test's account until it is destroyed.
  std::optional<pg::Transaction> lock_account() {
    auto connection = helper_pool().acquire();
    if (!connection) {
      ADD_FAILURE() << connection.error().message;
      return std::nullopt;
    }
    auto transaction = pg::Transaction::begin(std::move(*connection));
    if (!transaction) {
      ADD_FAILURE() << transaction.error().message;
      return std::nullopt;
    }
    EXPECT_TRUE(transaction->execute(
        "SELECT seller_account_id FROM seller_accounts WHERE seller_account_id = $1 FOR UPDATE",
        {pg::Param::text(account_)}));
    return std::move(*transaction);
  }

  std::int64_t count_where_owner(std::string_view owner) {
    auto connection = helper_pool().acquire();
    if (!connection) {
      ADD_FAILURE() << connection.error().message;
      return -1;
    }
    const auto result =
        connection->execute("SELECT count(*)::int8 AS n FROM seller_accounts WHERE owner_id = $1",
                            {pg::Param::text(owner)});
    if (!result) {
      ADD_FAILURE() << result.error().message;
      return -1;
    }
    return result->row(0).required<std::int64_t>("n").value_or(-1);
  }

  std::string account_;
};

constexpr std::string_view kTouchAccount =
    "UPDATE seller_accounts SET listings_created = listings_created + 1 "
    "WHERE seller_account_id = $1";

TEST_F(Statements, BlockedStatementIsAbandonedAtTheDeadlineAndThePoolRecovers) {
  auto holder = lock_account();
  ASSERT_TRUE(holder);
  const auto holder_session = holder->execute("SELECT pg_backend_pid() AS pid");
  ASSERT_TRUE(holder_session) << holder_session.error().message;
  const auto holder_pid = holder_session->row(0).required<std::int32_t>("pid").value();
  const auto pool = make_pool({.max_connections = 1});

  auto connection = pool->acquire();
  ASSERT_TRUE(connection) << connection.error().message;
  const auto start = Clock::now();
  {
    const deadline::Scoped deadline(start + 200ms);
    EXPECT_THROW((void)connection->execute(kTouchAccount, {pg::Param::text(account_)}),
                 deadline::Reached);
  }
  { auto give_back = std::move(*connection); }
  const auto waited = Clock::now() - start;
  EXPECT_GE(waited, 200ms);
  EXPECT_LT(waited, 3s);

  // The abandoned statement was cancelled on the server: nobody waits on the lock any more.
  EXPECT_TRUE(no_one_waits_on(holder_pid));

  // The one slot of the pool is free again and its next call succeeds.
  auto next = pool->acquire();
  ASSERT_TRUE(next) << next.error().message;
  EXPECT_TRUE(next->execute("SELECT 1"));

  // And the cancelled update never took effect.
  ASSERT_TRUE(holder->commit());
  const auto count =
      next->execute("SELECT listings_created FROM seller_accounts WHERE seller_account_id = $1",
                    {pg::Param::text(account_)});
  ASSERT_TRUE(count) << count.error().message;
  EXPECT_EQ(count->row(0).required<std::int32_t>("listings_created").value(), 0);
}

TEST_F(Statements, TransactionRollsBackUnlessCommitted) {
  const auto pool = make_pool({.max_connections = 1});
  const std::string dropped_owner = unique_id("dropped");
  const std::string kept_owner = unique_id("kept");
  const auto insert = [&](pg::Transaction& transaction, const std::string& owner) {
    return transaction.execute(
        "INSERT INTO seller_accounts (seller_account_id, owner_id, trust_level, status) "
        "VALUES ($1, $1, 'new', 'active')",
        {pg::Param::text(owner)});
  };
  {
    auto acquired = pool->acquire();
    ASSERT_TRUE(acquired) << acquired.error().message;
    auto transaction = pg::Transaction::begin(std::move(*acquired));
    ASSERT_TRUE(transaction) << transaction.error().message;
    ASSERT_TRUE(insert(*transaction, dropped_owner));
  }
  {
    auto acquired = pool->acquire();
    ASSERT_TRUE(acquired) << acquired.error().message;
    auto transaction = pg::Transaction::begin(std::move(*acquired));
    ASSERT_TRUE(transaction) << transaction.error().message;
    ASSERT_TRUE(insert(*transaction, kept_owner));
    ASSERT_TRUE(transaction->commit());
  }
  {
    // A failed statement aborts the transaction; ending it leaves a clean connection behind.
    auto acquired = pool->acquire();
    ASSERT_TRUE(acquired) << acquired.error().message;
    auto transaction = pg::Transaction::begin(std::move(*acquired));
    ASSERT_TRUE(transaction) << transaction.error().message;
    ASSERT_TRUE(insert(*transaction, dropped_owner));
    EXPECT_FALSE(transaction->execute("SELECT * FROM no_such_table"));
  }
  EXPECT_EQ(count_where_owner(dropped_owner), 0);
  EXPECT_EQ(count_where_owner(kept_owner), 1);

  auto connection = pool->acquire();
  ASSERT_TRUE(connection) << connection.error().message;
  // Outside a transaction block a savepoint is refused: no transaction was left open.
  const auto savepoint = connection->execute("SAVEPOINT probe");
  ASSERT_FALSE(savepoint);
  EXPECT_EQ(savepoint.error().message,
            "error returned from database: SAVEPOINT can only be used in transaction blocks");
}

TEST_F(Statements, TransactionInterruptedAtTheDeadlineLeavesNothingBehind) {
  auto holder = lock_account();
  ASSERT_TRUE(holder);
  const auto pool = make_pool({.max_connections = 1});
  const std::string owner = unique_id("interrupted");
  {
    auto acquired = pool->acquire();
    ASSERT_TRUE(acquired) << acquired.error().message;
    auto transaction = pg::Transaction::begin(std::move(*acquired));
    ASSERT_TRUE(transaction) << transaction.error().message;
    ASSERT_TRUE(transaction->execute(
        "INSERT INTO seller_accounts (seller_account_id, owner_id, trust_level, status) "
        "VALUES ($1, $1, 'new', 'active')",
        {pg::Param::text(owner)}));
    const deadline::Scoped deadline(Clock::now() + 200ms);
    EXPECT_THROW((void)transaction->execute(kTouchAccount, {pg::Param::text(account_)}),
                 deadline::Reached);
  }
  ASSERT_TRUE(holder->commit());
  EXPECT_EQ(count_where_owner(owner), 0);
  auto next = pool->acquire();
  ASSERT_TRUE(next) << next.error().message;
  EXPECT_TRUE(next->execute("SELECT 1"));
}

TEST_F(Statements, TransactionRunsAtReadCommittedWhateverTheSessionDefault) {
  const auto pool = make_pool({.max_connections = 1});
  auto connection = pool->acquire();
  ASSERT_TRUE(connection) << connection.error().message;
  ASSERT_TRUE(connection->execute("SET default_transaction_isolation = 'serializable'"));
  auto transaction = pg::Transaction::begin(std::move(*connection));
  ASSERT_TRUE(transaction) << transaction.error().message;
  const auto shown = transaction->execute("SHOW transaction_isolation");
  ASSERT_TRUE(shown) << shown.error().message;
  const auto level = shown->first_row()->required<std::string>("transaction_isolation");
  ASSERT_TRUE(level) << level.error().message;
  EXPECT_EQ(*level, "read committed");
}

// The server's statement limit, in milliseconds, as the statement that reads it runs under.
std::int64_t statement_limit_ms(pg::Expected<pg::Result> shown) {
  EXPECT_TRUE(shown) << shown.error().message;
  return shown ? shown->row(0).required<std::int64_t>("ms").value_or(-1) : -1;
}

constexpr std::string_view kShowLimit =
    "SELECT setting::int8 AS ms FROM pg_settings WHERE name = 'statement_timeout'";

// A table of the session whose writes fail, at the end of the statement or, when deferred, at
// the commit, with the statement limit in force then, in milliseconds.
constexpr std::string_view kReportLimitOnWrite[] = {
    "CREATE TEMP TABLE limit_probe (n int)",
    "CREATE FUNCTION pg_temp.report_limit() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
    "RAISE EXCEPTION 'limit %', (SELECT setting FROM pg_settings WHERE name = "
    "'statement_timeout'); END $$",
    "CREATE CONSTRAINT TRIGGER report_limit AFTER INSERT ON limit_probe DEFERRABLE FOR EACH ROW "
    "EXECUTE FUNCTION pg_temp.report_limit()"};
constexpr std::string_view kProbeWrite = "INSERT INTO limit_probe VALUES (1)";
// A read and a write that begin with WITH, as the near-me search and the counted listing insert do.
constexpr std::string_view kShowLimitWith =
    "WITH s AS (SELECT setting::int8 AS ms FROM pg_settings WHERE name = 'statement_timeout') "
    "SELECT ms FROM s";
constexpr std::string_view kProbeWriteWith =
    "WITH w AS (INSERT INTO limit_probe VALUES (1) RETURNING 1) SELECT count(*) FROM w";

// The limit that the failed write or commit reported; -1 when it reported none.
template <class Value>
std::int64_t reported_limit_ms(const pg::Expected<Value>& written) {
  EXPECT_FALSE(written);
  if (written) return -1;
  const std::string& message = written.error().message;
  constexpr std::string_view kReport = "limit ";
  const auto at = message.find(kReport);
  if (at == std::string::npos) {
    ADD_FAILURE() << message;
    return -1;
  }
  return std::stoll(message.substr(at + kReport.size()));
}

// Inside a call only what can commit a write runs under the time the call has left, not the
// session's whole limit from its own start: a write outside a transaction and a COMMIT, however
// late in the call they begin, end at its deadline on the server too. A read outside a
// transaction, and BEGIN and the statements of a transaction, which cannot commit anything once
// the call has given up, keep the session's limit. Every statement costs one exchange either way,
// and outside a call the session's limit holds again.
TEST_F(Statements, WhatCanCommitAWriteRunsUnderTheTimeTheCallHasLeft) {
  const auto pool = make_pool({.max_connections = 1, .session_limits = {.statement_timeout = 60s}});
  auto acquired = pool->acquire();
  ASSERT_TRUE(acquired) << acquired.error().message;
  for (const std::string_view statement : kReportLimitOnWrite) {
    ASSERT_TRUE(acquired->execute(statement)) << statement;
  }
  EXPECT_EQ(statement_limit_ms(acquired->execute(kShowLimit)), 60'000);
  EXPECT_EQ(reported_limit_ms(acquired->execute(kProbeWrite)), 60'000);
  {
    const auto call_end = Clock::now() + 5s;
    const deadline::Cutoff::Call call(nullptr, call_end);
    const auto in_one_exchange = [&](auto run) {
      const auto exchanges = pool->exchanges();
      auto result = run();
      EXPECT_EQ(pool->exchanges() - exchanges, 1U);
      return result;
    };
    // The first run prepares the statement, the second runs it as prepared.
    for (int run = 0; run < 2; ++run) {
      SCOPED_TRACE(run);
      EXPECT_EQ(statement_limit_ms(in_one_exchange([&] { return acquired->execute(kShowLimit); })),
                60'000);
      const std::int64_t limit =
          reported_limit_ms(in_one_exchange([&] { return acquired->execute(kProbeWrite); }));
      EXPECT_LE(limit, 5'000);
      EXPECT_GT(limit, 4'000);
      EXPECT_EQ(
          statement_limit_ms(in_one_exchange([&] { return acquired->execute(kShowLimitWith); })),
          60'000);
      const std::int64_t with_limit =
          reported_limit_ms(in_one_exchange([&] { return acquired->execute(kProbeWriteWith); }));
      EXPECT_LE(with_limit, 5'000);
      EXPECT_GT(with_limit, 4'000);
    }
    auto transaction =
        in_one_exchange([&] { return pg::Transaction::begin(std::move(*acquired)); });
    ASSERT_TRUE(transaction) << transaction.error().message;
    EXPECT_TRUE(
        in_one_exchange([&] { return transaction->execute("SET CONSTRAINTS ALL DEFERRED"); }));
    EXPECT_TRUE(in_one_exchange([&] { return transaction->execute(kProbeWrite); }));
    EXPECT_EQ(statement_limit_ms(in_one_exchange([&] { return transaction->execute(kShowLimit); })),
              60'000);
    std::this_thread::sleep_for(1s);  // the call's own work, before it commits
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(call_end - Clock::now()).count();
    const std::int64_t limit =
        reported_limit_ms(in_one_exchange([&] { return transaction->commit(); }));
    EXPECT_LE(limit, left);
    EXPECT_GT(limit, left - 500);
  }
  auto after = pool->acquire();
  ASSERT_TRUE(after) << after.error().message;
  EXPECT_EQ(statement_limit_ms(after->execute(kShowLimit)), 60'000);
}

// The server ends a call's statement by the call's deadline by itself: with no cancel sent (a
// connection outside the pool) and a session limit of a minute, a statement that waits on a lock
// is over on the server by its deadline, and the lock's end writes nothing.
TEST_F(Statements, TheServerEndsACallsStatementAtTheCallsDeadline) {
  auto holder = lock_account();
  ASSERT_TRUE(holder);
  const auto holder_pid = holder->execute("SELECT pg_backend_pid() AS pid");
  ASSERT_TRUE(holder_pid) << holder_pid.error().message;
  const auto pool = make_pool({.max_connections = 1});
  auto connection = pool->open_unpooled({.statement_timeout = 60s});
  ASSERT_TRUE(connection) << connection.error().message;
  {
    const pg::Param account = pg::Param::text(account_);
    const auto call_end = Clock::now() + 300ms;
    const deadline::Cutoff::Call call(nullptr, call_end);
    EXPECT_THROW((void)connection->execute(kTouchAccount, std::span(&account, 1)),
                 deadline::Reached);
    EXPECT_GE(Clock::now(), call_end);  // the server ended it first, the call gives up at its time
  }
  const auto abandoned = Clock::now();
  std::int64_t waiting = -1;
  do {
    auto looker = helper_pool().acquire();
    ASSERT_TRUE(looker) << looker.error().message;
    const auto result = looker->execute(
        "SELECT count(*)::int8 AS n FROM pg_stat_activity WHERE $1 = ANY(pg_blocking_pids(pid))",
        {pg::Param::int4(holder_pid->row(0).required<std::int32_t>("pid").value())});
    ASSERT_TRUE(result) << result.error().message;
    waiting = result->row(0).required<std::int64_t>("n").value_or(-1);
  } while (waiting != 0 && Clock::now() - abandoned < 2s);
  EXPECT_EQ(waiting, 0);
  EXPECT_LT(Clock::now() - abandoned, 500ms);
  ASSERT_TRUE(holder->commit());
  auto reader = helper_pool().acquire();
  ASSERT_TRUE(reader) << reader.error().message;
  const auto touched = reader->execute(
      "SELECT listings_created::int8 AS n FROM seller_accounts WHERE seller_account_id = $1",
      {pg::Param::text(account_)});
  ASSERT_TRUE(touched) << touched.error().message;
  EXPECT_EQ(touched->row(0).required<std::int64_t>("n").value_or(-1), 0);
}

}  // namespace
