// Statements that outlive the call's deadline, and transactions that end without a commit.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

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

  void TearDown() override {
    for (const std::string& schema : clock_schemas_) {
      auto connection = helper_pool().acquire();
      ASSERT_TRUE(connection) << connection.error().message;
      EXPECT_TRUE(connection->execute("DROP SCHEMA " + schema + " CASCADE"));
    }
  }

  // Moves the clock that the statements of `session` read (clock_timestamp()) by `step`, as a
  // clock set right after a suspend, or corrected, moves it: a function of that name in a schema
  // of the test's own, which the session then finds before pg_catalog.
  template <class Session>
  void step_server_clock(Session& session, std::chrono::seconds step) {
    const std::string schema = unique_id("clock_step");
    {
      auto connection = helper_pool().acquire();
      ASSERT_TRUE(connection) << connection.error().message;
      ASSERT_TRUE(connection->execute("CREATE SCHEMA " + schema));
      clock_schemas_.push_back(schema);
      ASSERT_TRUE(connection->execute("CREATE FUNCTION " + schema +
                                      ".clock_timestamp() RETURNS timestamptz LANGUAGE sql AS "
                                      "$$ SELECT pg_catalog.clock_timestamp() + interval '" +
                                      std::to_string(step.count()) + " seconds' $$"));
    }
    const std::span<const pg::Param> none;
    ASSERT_TRUE(session.execute("SET search_path TO " + schema + ", pg_catalog, public", none));
    const auto moved = session.execute(
        "SELECT round(extract(epoch FROM clock_timestamp() - pg_catalog.clock_timestamp()))::int8 "
        "AS s",
        none);
    ASSERT_TRUE(moved) << moved.error().message;
    const pg::Expected<pg::Result>& shown = moved;
    ASSERT_EQ(shown->row(0).required<std::int64_t>("s").value_or(0), step.count());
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
  std::vector<std::string> clock_schemas_;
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
// The same in small letters: the server reads keywords in any case, and so must the test of what
// may write.
constexpr std::string_view kShowLimitWithInSmallLetters =
    "with s as (select setting::int8 as ms from pg_settings where name = 'statement_timeout') "
    "select ms from s";
constexpr std::string_view kProbeWriteWithInSmallLetters =
    "with w as (insert into limit_probe values (1) returning 1) select count(*) from w";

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

// The server ends a call's write this long before the call's deadline.
constexpr std::int64_t kServerMarginMs = 50;

// Runs `write` (which fails reporting the limit it ran under) inside the call that ends at
// `call_end`: the limit is the time the call had left when the write was sent, less the server's
// margin, never more, and less only by what the exchange took.
template <class Write>
void expect_limit_of_the_time_left(Clock::time_point call_end, Write write) {
  const auto left_ms = [&] {
    return std::chrono::floor<std::chrono::milliseconds>(call_end - Clock::now()).count();
  };
  const std::int64_t left_before = left_ms();
  const std::int64_t limit = reported_limit_ms(write());
  const std::int64_t left_after = left_ms();
  EXPECT_LE(limit, left_before - kServerMarginMs);
  EXPECT_GE(limit, left_after - kServerMarginMs);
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
      expect_limit_of_the_time_left(call_end, [&] {
        return in_one_exchange([&] { return acquired->execute(kProbeWrite); });
      });
      for (const std::string_view read_with : {kShowLimitWith, kShowLimitWithInSmallLetters}) {
        EXPECT_EQ(
            statement_limit_ms(in_one_exchange([&] { return acquired->execute(read_with); })),
            60'000);
      }
      for (const std::string_view write_with : {kProbeWriteWith, kProbeWriteWithInSmallLetters}) {
        expect_limit_of_the_time_left(call_end, [&] {
          return in_one_exchange([&] { return acquired->execute(write_with); });
        });
      }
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
    expect_limit_of_the_time_left(
        call_end, [&] { return in_one_exchange([&] { return transaction->commit(); }); });
  }
  auto after = pool->acquire();
  ASSERT_TRUE(after) << after.error().message;
  EXPECT_EQ(statement_limit_ms(after->execute(kShowLimit)), 60'000);
}

// The server ends a call's statement by the call's deadline by itself, whatever its clock does:
// with no cancel sent (a connection outside the pool) and a session limit of a minute, a statement
// that waits on a lock is over on the server by its deadline, and the lock's end writes nothing,
// also when the server's clock was stepped well past the call's whole time, either way, after the
// session was set up.
TEST_F(Statements, TheServerEndsACallsStatementAtTheCallsDeadline) {
  const auto pool = make_pool({.max_connections = 1});
  for (const std::chrono::seconds step : {0s, 10s, -10s}) {
    SCOPED_TRACE("server clock stepped by " + std::to_string(step.count()) + " s");
    auto holder = lock_account();
    ASSERT_TRUE(holder);
    const auto holder_pid = holder->execute("SELECT pg_backend_pid() AS pid");
    ASSERT_TRUE(holder_pid) << holder_pid.error().message;
    auto connection = pool->open_unpooled({.statement_timeout = 60s});
    ASSERT_TRUE(connection) << connection.error().message;
    if (step != 0s) {
      step_server_clock(*connection, step);
      ASSERT_FALSE(HasFatalFailure());
    }
    {
      const pg::Param account = pg::Param::text(account_);
      const auto call_end = Clock::now() + 300ms;
      const deadline::Cutoff::Call call(nullptr, call_end);
      EXPECT_THROW((void)connection->execute(kTouchAccount, std::span(&account, 1)),
                   deadline::Reached);
      // The server ended it first, the call gives up at its time.
      EXPECT_GE(Clock::now(), call_end);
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
}

// The server's clock stepped well past the call's whole time, either way, after the pool's
// session was set up: a call's write still runs under the call's time left less the margin, so a
// write that a lock holds for a moment goes through.
TEST_F(Statements, NoStepOfTheServersClockMovesTheLimitOfACallsWrite) {
  for (const std::chrono::seconds step : {10s, -10s}) {
    SCOPED_TRACE("server clock stepped by " + std::to_string(step.count()) + " s");
    const auto pool =
        make_pool({.max_connections = 1, .session_limits = {.statement_timeout = 60s}});
    auto session = pool->acquire();
    ASSERT_TRUE(session) << session.error().message;
    for (const std::string_view statement : kReportLimitOnWrite) {
      ASSERT_TRUE(session->execute(statement)) << statement;
    }
    step_server_clock(*session, step);
    ASSERT_FALSE(HasFatalFailure());

    auto holder = lock_account();
    ASSERT_TRUE(holder);
    std::thread lock_ends([&] {
      std::this_thread::sleep_for(300ms);
      holder.reset();
    });
    bool touched = false;
    {
      // Well inside the step either way, with room for the other tests' locks on a busy run.
      const auto call_end = Clock::now() + 8s;
      const deadline::Cutoff::Call call(nullptr, call_end);
      try {
        const auto written = session->execute(kTouchAccount, {pg::Param::text(account_)});
        EXPECT_TRUE(written) << written.error().message;
        touched = written.has_value();
        expect_limit_of_the_time_left(call_end, [&] { return session->execute(kProbeWrite); });
      } catch (const deadline::Reached&) {
        ADD_FAILURE() << "timed out";
      }
    }
    lock_ends.join();
    EXPECT_TRUE(touched);
  }
}

// A write that can commit by itself, or a COMMIT, is not sent once the call has no more time
// left than the server's margin, or was cut off: the call gives up at its deadline (at once when
// cut), an open transaction rolled back, and nothing it wrote is stored; the pool serves the next
// call. With time enough the same statements go through. On their first run, where they are
// prepared in the same exchange, and once prepared.
TEST_F(Statements, NothingThatCanCommitIsSentWithoutTimeToFinishIt) {
  struct Case {
    const char* name;
    bool commit;                     // a transaction's COMMIT, else a write on its own
    std::chrono::milliseconds left;  // the call's time when the statement is due
    bool cut;                        // the call was cut off first
    bool sent;                       // the statement goes to the server
  };
  constexpr Case kCases[] = {
      {"write with time enough", false, 500ms, false, true},
      {"write with less than the margin left", false, 30ms, false, false},
      {"write of a call cut off", false, 5'000ms, true, false},
      {"commit with time enough", true, 500ms, false, true},
      {"commit with less than the margin left", true, 30ms, false, false},
      {"commit of a call cut off", true, 5'000ms, true, false},
  };
  constexpr std::string_view kInsertAccount =
      "INSERT INTO seller_accounts (seller_account_id, owner_id, trust_level, status) "
      "VALUES ($1, $1, 'new', 'active')";
  struct Outcome {
    bool reached = false;
    Clock::time_point call_end;
    Clock::time_point ended;
    std::uint64_t exchanges = 0;
  };
  // Stores an account of `owner` as the case does, only its last statement under the call.
  const auto store_account = [&](const Case& c, pg::Pool& pool, const std::string& owner,
                                 std::chrono::milliseconds left, bool cut) {
    Outcome outcome;
    auto acquired = pool.acquire();
    EXPECT_TRUE(acquired) << acquired.error().message;
    if (!acquired) return outcome;
    const pg::Param id = pg::Param::text(owner);
    std::optional<pg::Transaction> transaction;
    if (c.commit) {
      auto begun = pg::Transaction::begin(std::move(*acquired));
      EXPECT_TRUE(begun) << begun.error().message;
      if (!begun) return outcome;
      transaction.emplace(std::move(*begun));
      EXPECT_TRUE(transaction->execute(kInsertAccount, {id}));
    }
    deadline::Cutoff cutoff;
    outcome.call_end = Clock::now() + left;
    const deadline::Cutoff::Call call(&cutoff, outcome.call_end);
    if (cut) cutoff.cut();
    const std::uint64_t exchanges = pool.exchanges();
    try {
      if (c.commit) {
        const auto committed = transaction->commit();
        EXPECT_TRUE(committed) << committed.error().message;
      } else {
        const auto written = acquired->execute(kInsertAccount, {id});
        EXPECT_TRUE(written) << written.error().message;
      }
    } catch (const deadline::Reached&) {
      outcome.reached = true;
    }
    outcome.ended = Clock::now();
    outcome.exchanges = pool.exchanges() - exchanges;
    return outcome;
  };
  for (const Case& c : kCases) {
    for (const bool prepared : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (prepared ? ", prepared" : ", first run"));
      const auto pool = make_pool({.max_connections = 1});
      if (prepared) {
        const Outcome before = store_account(c, *pool, unique_id("prepared"), 5'000ms, false);
        ASSERT_FALSE(before.reached);
      }
      const std::string owner = unique_id("late");
      const Outcome outcome = store_account(c, *pool, owner, c.left, c.cut);
      EXPECT_EQ(outcome.reached, !c.sent);
      EXPECT_EQ(count_where_owner(owner), c.sent ? 1 : 0);
      // Nothing that can commit left: no exchange for a write on its own, only the rollback in a
      // transaction.
      EXPECT_EQ(outcome.exchanges, c.sent || c.commit ? 1U : 0U);
      if (!c.sent && !c.cut) {
        EXPECT_GE(outcome.ended, outcome.call_end);  // answered at the deadline, not before
        EXPECT_LT(outcome.ended, outcome.call_end + 500ms);
      }
      if (c.cut) {
        EXPECT_LT(outcome.ended, outcome.call_end - 4s);  // at once
      }

      auto next = pool->acquire();
      ASSERT_TRUE(next) << next.error().message;
      EXPECT_TRUE(next->execute("SELECT 1"));
    }
  }
}

}  // namespace
