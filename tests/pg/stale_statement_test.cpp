// A prepared statement made stale under a connection (a column's type changed, or the session
// lost its prepared statements) is prepared again: on its own the caller never sees it; inside
// a transaction the transaction is lost, and a repository call runs it again from its start.
// Every connection of the pool prepares its statements again once one of them met a stale one.
// Each test changes a table of its own.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "pg/param.hpp"
#include "pg/pool.hpp"
#include "pg/support/database_fixture.hpp"
#include "pg/transaction.hpp"
#include "repositories/postgres/pool_statement.hpp"
#include "repositories/repository_error.hpp"

namespace {

using pg_test::DatabaseTest;

class StaleStatements : public DatabaseTest {
 protected:
  void SetUp() override {
    DatabaseTest::SetUp();
    if (HasFatalFailure()) return;
    table_ = pg_test::unique_id("stale");
    ASSERT_TRUE(change("CREATE TABLE " + table_ + " (id int4 PRIMARY KEY, note text NOT NULL)"));
    ASSERT_TRUE(change("INSERT INTO " + table_ + " VALUES (1, 'one')"));
    read_ = "SELECT note FROM " + table_ + " WHERE id = $1";
    pool_ = make_pool({.max_connections = 1});
  }

  void TearDown() override {
    if (!table_.empty()) static_cast<void>(change("DROP TABLE IF EXISTS " + table_));
  }

  // Runs `sql` on a session other than the pool's under test.
  pg::Expected<pg::Result> change(const std::string& sql) {
    auto connection = helper_pool().acquire();
    if (!connection) return std::unexpected(connection.error());
    return connection->execute(sql);
  }

  // The note of row 1 read with the statement prepared on the connection.
  static pg::Expected<std::string> read_note(pg::PooledConnection& connection,
                                             const std::string& sql) {
    auto result = connection.execute(sql, {pg::Param::int4(1)});
    if (!result) return std::unexpected(result.error());
    return result->row(0).required<std::string>("note");
  }

  std::string table_;
  std::string read_;
  std::shared_ptr<pg::Pool> pool_;
};

TEST_F(StaleStatements, OnItsOwnAStaleStatementIsPreparedAgainUnseen) {
  struct Case {
    const char* name;
    std::string change;  // run on another session, or on the connection itself when `own`
    bool own;
  };
  const std::vector<Case> cases = {
      {"a column type changes", "ALTER TABLE " + table_ + " ALTER COLUMN note TYPE varchar(40)",
       false},
      {"the type changes back", "ALTER TABLE " + table_ + " ALTER COLUMN note TYPE text", false},
      {"the session loses its statements", "DEALLOCATE ALL", true},
  };
  auto connection = pool_->acquire();
  ASSERT_TRUE(connection) << connection.error().message;
  const std::int32_t pid = backend_pid(*connection);
  ASSERT_EQ(read_note(*connection, read_), "one");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(c.own ? connection->execute(c.change) : change(c.change));
    const std::uint64_t before = pool_->exchanges();
    EXPECT_EQ(read_note(*connection, read_), "one");
    // The refused run, then the new preparation with the run: two exchanges.
    EXPECT_EQ(pool_->exchanges() - before, 2u);
    EXPECT_EQ(read_note(*connection, read_), "one");
    EXPECT_EQ(pool_->exchanges() - before, 3u);
    // The stale statement was deallocated; one statement holds the text.
    const auto prepared = connection->execute(
        "SELECT count(*)::int8 AS n FROM pg_prepared_statements WHERE statement = $1",
        {pg::Param::text(read_)});
    ASSERT_TRUE(prepared) << prepared.error().message;
    EXPECT_EQ(prepared->row(0).required<std::int64_t>("n"), 1);
  }
  EXPECT_EQ(backend_pid(*connection), pid);
}

TEST_F(StaleStatements, InATransactionTheTransactionIsLostAndTheConnectionPreparesAgain) {
  std::int32_t first_pid = 0;
  {
    auto connection = pool_->acquire();
    ASSERT_TRUE(connection) << connection.error().message;
    first_pid = backend_pid(*connection);
    ASSERT_EQ(read_note(*connection, read_), "one");
  }
  ASSERT_TRUE(change("ALTER TABLE " + table_ + " ALTER COLUMN note TYPE varchar(40)"));
  {
    auto connection = pool_->acquire();
    ASSERT_TRUE(connection) << connection.error().message;
    auto transaction = pg::Transaction::begin(std::move(*connection));
    ASSERT_TRUE(transaction) << transaction.error().message;
    const auto refused = transaction->execute(read_, {pg::Param::int4(1)});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message,
              "error returned from database: cached plan must not change result type");
    EXPECT_TRUE(transaction->lost_to_stale_statement());
    // Statements after the refusal fail as the aborted transaction's; the loss stays known.
    EXPECT_FALSE(transaction->execute("SELECT 1"));
    EXPECT_TRUE(transaction->lost_to_stale_statement());
  }
  // Rolled back, the connection goes back to the pool and prepares its statements again.
  auto connection = pool_->acquire();
  ASSERT_TRUE(connection) << connection.error().message;
  EXPECT_EQ(backend_pid(*connection), first_pid);
  auto transaction = pg::Transaction::begin(std::move(*connection));
  ASSERT_TRUE(transaction) << transaction.error().message;
  const auto read = transaction->execute(read_, {pg::Param::int4(1)});
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(read->row(0).required<std::string>("note"), "one");
  EXPECT_FALSE(transaction->lost_to_stale_statement());
  EXPECT_TRUE(transaction->commit());
}

TEST_F(StaleStatements, OneConnectionMeetingAStaleStatementMakesTheOthersPrepareAgain) {
  const auto pool = make_pool({.max_connections = 3});
  // Three connections at once, each with the statement prepared.
  std::vector<pg::PooledConnection> connections;
  for (int i = 0; i < 3; ++i) {
    auto connection = pool->acquire();
    ASSERT_TRUE(connection) << connection.error().message;
    ASSERT_EQ(read_note(*connection, read_), "one");
    connections.push_back(std::move(*connection));
  }
  ASSERT_TRUE(change("ALTER TABLE " + table_ + " ALTER COLUMN note TYPE varchar(40)"));
  // The first meets the stale statement on its own and runs it again unseen.
  ASSERT_EQ(read_note(connections[0], read_), "one");
  // The others, in a transaction, where a stale statement would lose it, prepare again first.
  for (std::size_t i = 1; i < connections.size(); ++i) {
    SCOPED_TRACE(i);
    auto transaction = pg::Transaction::begin(std::move(connections[i]));
    ASSERT_TRUE(transaction) << transaction.error().message;
    const auto read = transaction->execute(read_, {pg::Param::int4(1)});
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_EQ(read->row(0).required<std::string>("note"), "one");
    EXPECT_TRUE(transaction->commit());
  }
}

TEST_F(StaleStatements, ATransactionLostToAStaleStatementRunsOnceMoreFromItsStart) {
  struct Case {
    const char* name;
    std::string change;  // run on another session after the statements were prepared
    std::string then;    // the body's statement after its insert
    int runs;
    bool committed;
  };
  const std::vector<Case> cases = {
      {"a stale statement", "ALTER TABLE " + table_ + " ALTER COLUMN note TYPE varchar(40)", read_,
       2, true},
      {"a failure of the statement's own", "", "SELECT 1 / (0 * $1) AS note", 1, false},
  };
  std::int32_t id = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ++id;
    {
      auto connection = pool_->acquire();
      ASSERT_TRUE(connection) << connection.error().message;
      ASSERT_EQ(read_note(*connection, read_), "one");
    }
    if (!c.change.empty()) {
      ASSERT_TRUE(change(c.change));
    }
    int runs = 0;
    const auto outcome = repositories::run_transaction(
        *pool_, [&](pg::Transaction& transaction) -> repositories::RepositoryResult<void> {
          ++runs;
          // A lost run's insert is rolled back with it: the next run's same key does not clash.
          if (!transaction.execute("INSERT INTO " + table_ + " VALUES ($1, 'kept')",
                                   {pg::Param::int4(id)})) {
            return std::unexpected(repositories::RepositoryError::storage("insert"));
          }
          if (!transaction.execute(c.then, {pg::Param::int4(1)})) {
            return std::unexpected(repositories::RepositoryError::storage("then"));
          }
          if (!transaction.commit()) {
            return std::unexpected(repositories::RepositoryError::storage("commit"));
          }
          return {};
        });
    EXPECT_EQ(outcome.has_value(), c.committed);
    EXPECT_EQ(runs, c.runs);
    const auto rows =
        change("SELECT count(*)::int8 AS n FROM " + table_ + " WHERE id = " + std::to_string(id));
    ASSERT_TRUE(rows) << rows.error().message;
    EXPECT_EQ(rows->row(0).required<std::int64_t>("n"), c.committed ? 1 : 0);
  }
}

TEST_F(StaleStatements, AnotherFeatureNotSupportedErrorIsTheStatementsOwnAndRunsOnce) {
  const std::string sequence = table_ + "_seq";
  const std::string function = table_ + "_refuse";
  ASSERT_TRUE(change("CREATE SEQUENCE " + sequence));
  ASSERT_TRUE(change("CREATE FUNCTION " + function +
                     "() RETURNS int8 LANGUAGE plpgsql AS $$ BEGIN PERFORM nextval('" + sequence +
                     "'); RAISE EXCEPTION 'not here' USING ERRCODE = 'feature_not_supported'; "
                     "END $$"));
  const std::string call = "SELECT " + function + "() AS n";
  const auto drawn = [&]() -> std::int64_t {
    const auto result = change("SELECT last_value FROM " + sequence);
    return result ? result->row(0).required<std::int64_t>("last_value").value_or(-1) : -1;
  };
  auto connection = pool_->acquire();
  ASSERT_TRUE(connection) << connection.error().message;
  // The first call prepares the statement; the later ones run it prepared, where a stale
  // statement would be run again.
  for (std::int64_t calls = 1; calls <= 3; ++calls) {
    SCOPED_TRACE(calls);
    const auto refused = connection->execute(call);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "error returned from database: not here");
    EXPECT_FALSE(connection->refused_as_stale());
    EXPECT_EQ(drawn(), calls);
  }
  auto transaction = pg::Transaction::begin(std::move(*connection));
  ASSERT_TRUE(transaction) << transaction.error().message;
  EXPECT_FALSE(transaction->execute(call));
  EXPECT_FALSE(transaction->lost_to_stale_statement());
  EXPECT_EQ(drawn(), 4);
  static_cast<void>(change("DROP FUNCTION " + function));
  static_cast<void>(change("DROP SEQUENCE " + sequence));
}

}  // namespace
