// A prepared statement made stale under a connection (a column's type changed, or the session
// lost its prepared statements) is prepared again: on its own the caller never sees it; inside
// a transaction the call fails once and the connection is not pooled again. Each test changes
// a table of its own.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "pg/param.hpp"
#include "pg/pool.hpp"
#include "pg/support/database_fixture.hpp"
#include "pg/transaction.hpp"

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

TEST_F(StaleStatements, InATransactionTheCallFailsOnceAndTheConnectionIsReplaced) {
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
  }
  auto connection = pool_->acquire();
  ASSERT_TRUE(connection) << connection.error().message;
  EXPECT_NE(backend_pid(*connection), first_pid);
  auto transaction = pg::Transaction::begin(std::move(*connection));
  ASSERT_TRUE(transaction) << transaction.error().message;
  const auto read = transaction->execute(read_, {pg::Param::int4(1)});
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(read->row(0).required<std::string>("note"), "one");
  EXPECT_TRUE(transaction->commit());
}

}  // namespace
