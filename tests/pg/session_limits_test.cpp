// What every session of a pool carries on the server: its application name and the limits the
// server enforces by itself on a statement and on a pause inside a transaction.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "deadline/deadline.hpp"
#include "pg/pool.hpp"
#include "pg/support/database_fixture.hpp"
#include "pg/transaction.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using pg_test::DatabaseTest;
using pg_test::unique_id;

class SessionLimits : public DatabaseTest {
 protected:
  static std::string shown(pg::PooledConnection& connection, const std::string& setting) {
    const auto result =
        connection.execute("SELECT current_setting($1) AS value", {pg::Param::text(setting)});
    EXPECT_TRUE(result) << result.error().message;
    return result ? result->row(0).required<std::string>("value").value_or("") : "";
  }
};

TEST_F(SessionLimits, SessionsCarryTheLimitsAndTheApplicationNameUnlessTheUrlNamesOne) {
  struct Case {
    const char* name;
    pg::PoolSettings settings;
    std::string url_application_name;  // empty: the URL names none
    std::string statement_timeout;
    std::string idle_in_transaction_timeout;
    std::string application_name;
  };
  const std::string url_name = unique_id("from_url");
  const std::vector<Case> cases = {
      {"limits and a name",
       {.application_name = "marketplace-mcp",
        .session_limits = {.statement_timeout = 800ms, .idle_in_transaction_timeout = 1500ms}},
       "",
       "800ms",
       "1500ms",
       "marketplace-mcp"},
      {"no limits: the server's own settings",
       {.application_name = "marketplace-mcp"},
       "",
       "0",
       "0",
       "marketplace-mcp"},
      {"limits beyond what the server takes",
       {.session_limits = {.statement_timeout = std::chrono::hours(24 * 365),
                           .idle_in_transaction_timeout = std::chrono::hours(24 * 365)}},
       "",
       "2147483647ms",
       "2147483647ms",
       ""},
      {"the URL's name wins",
       {.application_name = "marketplace-mcp"},
       url_name,
       "0",
       "0",
       url_name},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto pool = make_pool(c.settings, c.url_application_name);
    auto connection = pool->acquire();
    ASSERT_TRUE(connection) << connection.error().message;
    EXPECT_EQ(shown(*connection, "statement_timeout"), c.statement_timeout);
    EXPECT_EQ(shown(*connection, "idle_in_transaction_session_timeout"),
              c.idle_in_transaction_timeout);
    EXPECT_EQ(shown(*connection, "application_name"), c.application_name);
    // The searches' plans at scale rest on these, whatever the server's defaults.
    EXPECT_EQ(shown(*connection, "max_parallel_workers_per_gather"), "0");
    EXPECT_EQ(shown(*connection, "random_page_cost"), "1.1");
  }
}

// The server ends, by itself, a statement that runs past its limit and a session that pauses
// inside a transaction past its limit; the pool then serves with a new session.
TEST_F(SessionLimits, ServerEndsAStatementOrATransactionPauseThatOutlastsItsLimit) {
  const auto pool = make_pool(
      {.max_connections = 1,
       .session_limits = {.statement_timeout = 200ms, .idle_in_transaction_timeout = 200ms}});
  {
    auto connection = pool->acquire();
    ASSERT_TRUE(connection) << connection.error().message;
    const auto start = Clock::now();
    const auto slept = connection->execute("SELECT pg_sleep(5)");
    ASSERT_FALSE(slept);
    EXPECT_EQ(slept.error().message,
              "error returned from database: canceling statement due to statement timeout");
    EXPECT_LT(Clock::now() - start, 3s);
  }
  {
    auto acquired = pool->acquire();
    ASSERT_TRUE(acquired) << acquired.error().message;
    auto transaction = pg::Transaction::begin(std::move(*acquired));
    ASSERT_TRUE(transaction) << transaction.error().message;
    ASSERT_TRUE(transaction->execute("SELECT 1"));
    std::this_thread::sleep_for(600ms);
    const auto ended = transaction->execute("SELECT 1");
    ASSERT_FALSE(ended);
    EXPECT_NE(ended.error().message.find("idle-in-transaction timeout"), std::string::npos)
        << ended.error().message;
  }
  auto next = pool->acquire();
  ASSERT_TRUE(next) << next.error().message;
  EXPECT_TRUE(next->execute("SELECT 1"));
}

}  // namespace
