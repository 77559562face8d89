// An exception other than the deadline's, thrown while a call holds a pool slot or while a
// transaction rolls back, leaves the pool whole: the slot goes back and the process goes on.
// The failure is planted in the thread's next exchange with the server.

#include <gtest/gtest.h>

#include <chrono>
#include <exception>
#include <new>
#include <string>

#include "pg/pool.hpp"
#include "pg/support/database_fixture.hpp"
#include "pg/support/planted_failure.hpp"
#include "pg/transaction.hpp"

namespace {

using namespace std::chrono_literals;
using pg_test::DatabaseTest;

class ExceptionCleanup : public DatabaseTest {};

TEST_F(ExceptionCleanup, AFailureWhileTheSlotIsHeldGivesTheSlotBack) {
  struct Case {
    const char* name;
    bool warm;  // an idle connection waits: the failure comes in its test, else while opening
  };
  for (const Case& c : {Case{"while opening a connection", false},
                        Case{"while testing an idle connection", true}}) {
    SCOPED_TRACE(c.name);
    const auto pool = make_pool({.max_connections = 1, .acquire_timeout = 2s});
    if (c.warm) {
      ASSERT_TRUE(pool->acquire());
    }
    pg_test::plant_failure(std::make_exception_ptr(std::bad_alloc()));
    EXPECT_THROW(static_cast<void>(pool->acquire()), std::bad_alloc);
    // With the only slot lost, this would time out.
    auto next = pool->acquire();
    ASSERT_TRUE(next) << next.error().message;
    EXPECT_TRUE(next->execute("SELECT 1"));
  }
}

TEST_F(ExceptionCleanup, AFailedRollbackIsReportedAndItsConnectionIsNotPooledAgain) {
  const auto pool = make_pool({.max_connections = 1, .acquire_timeout = 2s});
  const std::string owner = pg_test::unique_id("rollback");
  std::int32_t first_pid = 0;
  testing::internal::CaptureStderr();
  {
    auto connection = pool->acquire();
    ASSERT_TRUE(connection) << connection.error().message;
    first_pid = backend_pid(*connection);
    auto transaction = pg::Transaction::begin(std::move(*connection));
    ASSERT_TRUE(transaction) << transaction.error().message;
    ASSERT_TRUE(transaction->execute(
        "INSERT INTO seller_accounts (seller_account_id, owner_id, trust_level, status) "
        "VALUES ($1, $1, 'new', 'active')",
        {pg::Param::text(owner)}));
    pg_test::plant_failure(std::make_exception_ptr(std::bad_alloc()));
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[pg] transaction rollback failed: std::bad_alloc\n");

  auto next = pool->acquire();
  ASSERT_TRUE(next) << next.error().message;
  EXPECT_NE(backend_pid(*next), first_pid);
  const auto count =
      next->execute("SELECT count(*)::int8 AS n FROM seller_accounts WHERE owner_id = $1",
                    {pg::Param::text(owner)});
  ASSERT_TRUE(count) << count.error().message;
  EXPECT_EQ(count->row(0).required<std::int64_t>("n"), 0);
}

}  // namespace
