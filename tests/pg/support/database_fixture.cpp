/*
 * Gives each test its link to the database: the URL from the environment, pools built on it, ids
 * that do not clash and probes of server sessions. SetUp stores the URL that make_pool reads, so a
 * derived SetUp has to call it before building a pool. The helper pool is made on first use and
 * kept for the fixture's life; no_one_waits_on polls through it, leaving the connections under
 * test alone.
 */
#include "pg/support/database_fixture.hpp"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <random>
#include <thread>

namespace pg_test {

std::string database_url() {
  const char* url = std::getenv("MARKETPLACE_TEST_DATABASE_URL");
  return url == nullptr ? std::string() : std::string(url);
}

std::string unique_id(std::string_view prefix) {
  // Drawn once per process; the counter then separates calls, so "lst" gives lst_<run>_0 and a
  // following "acct" gives acct_<run>_1.
  static const std::string run = [] {
    std::random_device device;
    return std::to_string(device()) + "_" +
           std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
  }();
  static std::atomic<unsigned> counter{0};
  return std::string(prefix) + "_" + run + "_" + std::to_string(counter++);
}

void DatabaseTest::SetUp() {
  url_ = database_url();
  ASSERT_FALSE(url_.empty()) << kNoDatabaseUrl;
}

std::shared_ptr<pg::Pool> DatabaseTest::make_pool(pg::PoolSettings settings,
                                                  std::string_view application_name) const {
  std::string url = url_;
  if (!application_name.empty()) {
    // A URL ending in /db gains ?application_name=x, while one ending in /db?a=b gains
    // &application_name=x. The name is appended unencoded, so it must already be valid in a URL.
    url += url.find('?') == std::string::npos ? '?' : '&';
    url += "application_name=";
    url += application_name;
  }
  auto pool = pg::Pool::create(url, settings);
  EXPECT_TRUE(pool.has_value()) << pool.error().message;
  return pool ? *pool : nullptr;
}

pg::Pool& DatabaseTest::helper_pool() {
  if (!helper_) helper_ = make_pool();
  return *helper_;
}

}  // namespace pg_test

namespace pg_test {

std::int32_t DatabaseTest::backend_pid(pg::PooledConnection& connection) {
  const auto result = connection.execute("SELECT pg_backend_pid() AS pid");
  EXPECT_TRUE(result) << result.error().message;
  return result ? result->row(0).required<std::int32_t>("pid").value_or(0) : 0;
}

bool DatabaseTest::no_one_waits_on(std::int32_t holder_pid) {
  // 250 rounds with 20 ms pauses make about 5 s, plus the time of the queries.
  for (int attempt = 0; attempt < 250; ++attempt) {
    auto connection = helper_pool().acquire();
    EXPECT_TRUE(connection) << connection.error().message;
    if (!connection) return false;
    const auto result = connection->execute(
        "SELECT count(*)::int8 AS n FROM pg_stat_activity "
        "WHERE $1 = ANY(pg_blocking_pids(pid)) AND wait_event IN ('transactionid', 'tuple')",
        {pg::Param::int4(holder_pid)});
    EXPECT_TRUE(result) << result.error().message;
    // A count that cannot be read is taken as 1, so it never passes for "no one waits".
    if (result && result->row(0).required<std::int64_t>("n").value_or(1) == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

}  // namespace pg_test
