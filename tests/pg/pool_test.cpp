#include "pg/pool.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "deadline/deadline.hpp"
#include "pg/support/database_fixture.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using pg_test::DatabaseTest;
using pg_test::unique_id;

class Pool : public DatabaseTest {
 protected:
  // The number of server sessions that carry `application_name`.
  std::int64_t sessions_named(const std::string& application_name) {
    auto connection = helper_pool().acquire();
    if (!connection) {
      ADD_FAILURE() << connection.error().message;
      return -1;
    }
    const auto result = connection->execute(
        "SELECT count(*)::int8 AS n FROM pg_stat_activity WHERE application_name = $1",
        {pg::Param::text(application_name)});
    if (!result) {
      ADD_FAILURE() << result.error().message;
      return -1;
    }
    return result->row(0).required<std::int64_t>("n").value_or(-1);
  }
};

TEST_F(Pool, ConcurrentCallsNeverExceedTheMaximum) {
  const std::string name = unique_id("limit");
  const auto pool = make_pool({.max_connections = 4}, name);
  std::atomic<int> holding{0};
  std::atomic<int> peak{0};
  std::atomic<int> failures{0};
  std::vector<std::thread> callers;
  for (int i = 0; i < 24; ++i) {
    callers.emplace_back([&] {
      for (int round = 0; round < 3; ++round) {
        auto connection = pool->acquire();
        if (!connection) {
          ++failures;
          continue;
        }
        const int now_holding = ++holding;
        int seen = peak.load();
        while (now_holding > seen && !peak.compare_exchange_weak(seen, now_holding)) {
        }
        if (!connection->execute("SELECT pg_sleep(0.005)")) ++failures;
        --holding;
      }
    });
  }
  for (auto& caller : callers) caller.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_LE(peak.load(), 4);
  EXPECT_GE(peak.load(), 2);
  EXPECT_LE(sessions_named(name), 4);
}

TEST_F(Pool, ConcurrentWaitersAreServedInArrivalOrder) {
  const auto pool = make_pool({.max_connections = 1});
  auto held = pool->acquire();
  ASSERT_TRUE(held) << held.error().message;

  std::mutex mutex;
  std::vector<int> served;
  std::vector<std::thread> waiters;
  for (int i = 0; i < 4; ++i) {
    waiters.emplace_back([&, i] {
      auto connection = pool->acquire();
      ASSERT_TRUE(connection) << connection.error().message;
      const std::lock_guard lock(mutex);
      served.push_back(i);
    });
    // Waiter i queues up before waiter i + 1 starts.
    const auto limit = Clock::now() + 30s;
    while (pool->waiting() < static_cast<std::size_t>(i + 1) && Clock::now() < limit) {
      std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(pool->waiting(), static_cast<std::size_t>(i + 1));
  }
  { auto release = std::move(*held); }
  for (auto& waiter : waiters) waiter.join();
  EXPECT_EQ(served, (std::vector<int>{0, 1, 2, 3}));
}

// try_acquire hands out an idle connection or nothing, at once. Where none is idle it opens a
// spare below the maximum for a later call, one at a time; it never goes past the maximum, and
// leaves an idle connection to a caller that waits for it.
TEST_F(Pool, TryAcquireTakesAnIdleConnectionOrOpensASpare) {
  const std::string name = unique_id("try");
  const auto pool = make_pool({.max_connections = 2}, name);
  const auto spare = [&] {
    const auto limit = Clock::now() + 30s;
    for (;;) {
      if (auto connection = pool->try_acquire()) return connection;
      if (Clock::now() > limit) return std::optional<pg::PooledConnection>();
      std::this_thread::sleep_for(1ms);
    }
  };
  EXPECT_FALSE(pool->try_acquire());
  auto first = spare();
  ASSERT_TRUE(first);
  EXPECT_EQ(sessions_named(name), 1);
  const std::int32_t pid = backend_pid(*first);
  { auto release = std::move(*first); }
  auto idle = pool->try_acquire();
  ASSERT_TRUE(idle);
  EXPECT_EQ(backend_pid(*idle), pid);

  // Both held: no spare past the maximum. A caller waits; the connection given back is its.
  auto second = pool->acquire();
  ASSERT_TRUE(second) << second.error().message;
  EXPECT_FALSE(pool->try_acquire());
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(sessions_named(name), 2);
  std::atomic<bool> checked{false};
  std::thread waiter([&] {
    auto connection = pool->acquire();
    EXPECT_TRUE(connection) << connection.error().message;
    while (!checked) std::this_thread::sleep_for(1ms);
  });
  const auto limit = Clock::now() + 30s;
  while (pool->waiting() < 1 && Clock::now() < limit) std::this_thread::sleep_for(1ms);
  ASSERT_EQ(pool->waiting(), 1U);
  { auto release = std::move(*idle); }
  EXPECT_FALSE(pool->try_acquire());
  checked = true;
  waiter.join();
}

TEST_F(Pool, AcquireTimesOutWithTheFixedTextOrThrowsAtTheCallDeadline) {
  // Long enough for the first connection to open on a loaded machine.
  const auto pool = make_pool({.max_connections = 1, .acquire_timeout = 2s});
  auto held = pool->acquire();
  ASSERT_TRUE(held) << held.error().message;

  auto start = Clock::now();
  const auto timed_out = pool->acquire();
  ASSERT_FALSE(timed_out);
  EXPECT_EQ(timed_out.error().message, "pool timed out while waiting for an open connection");
  EXPECT_GE(Clock::now() - start, 2s);

  // A call deadline before the acquire time-out ends the wait as a deadline, not as an error.
  start = Clock::now();
  {
    const deadline::Scoped deadline(start + 100ms);
    EXPECT_THROW((void)pool->acquire(), deadline::Reached);
  }
  EXPECT_LT(Clock::now() - start, 2s);

  // Neither gave-up waiter took the slot.
  { auto release = std::move(*held); }
  EXPECT_TRUE(pool->acquire());
}

TEST_F(Pool, UnreachableServerTimesOutAndARefusingServerFailsAtOnce) {
  // A port that nothing listens on: libpq's connect fails, the pool tries again until the
  // acquire time-out.
  const auto unreachable = pg::Pool::create("postgresql://postgres@127.0.0.1:1/marketplace_test",
                                            {.acquire_timeout = 200ms});
  ASSERT_TRUE(unreachable) << unreachable.error().message;
  auto start = Clock::now();
  const auto failed = (*unreachable)->acquire();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "pool timed out while waiting for an open connection");
  EXPECT_GE(Clock::now() - start, 200ms);

  // The server answers but refuses: no use trying again.
  std::string url = url_;
  url.replace(url.rfind('/') + 1, std::string::npos, "no_such_database");
  const auto refusing = pg::Pool::create(url, {.acquire_timeout = 20s});
  ASSERT_TRUE(refusing) << refusing.error().message;
  start = Clock::now();
  const auto refused = (*refusing)->acquire();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message,
            "error returned from database: database \"no_such_database\" does not exist");
  EXPECT_LT(Clock::now() - start, 5s);
}

TEST_F(Pool, MalformedUrlIsRefusedWithoutShowingItsPassword) {
  const char* urls[] = {
      "postgresql://user:s3cret@[::1/db",
      "postgresql://user:s3cr%zzet@localhost/db",
      "host=localhost password=s3cret port=notaport",
  };
  for (const char* url : urls) {
    SCOPED_TRACE(url);
    const auto pool = pg::Pool::create(url, {});
    if (pool) {
      // libpq may only find the fault when connecting.
      const auto connection = (*pool)->acquire();
      ASSERT_FALSE(connection);
      EXPECT_EQ(connection.error().message.find("s3cr"), std::string::npos)
          << connection.error().message;
      continue;
    }
    EXPECT_EQ(pool.error().message.rfind("error with configuration: ", 0), 0u)
        << pool.error().message;
    EXPECT_EQ(pool.error().message.find("s3cr"), std::string::npos) << pool.error().message;
    EXPECT_EQ(pool.error().message.find('\n'), std::string::npos);
  }
}

TEST_F(Pool, BrokenIdleConnectionIsReplacedBeforeItIsHandedOut) {
  const auto pool = make_pool({.max_connections = 1});
  std::int32_t first_pid = 0;
  {
    auto connection = pool->acquire();
    ASSERT_TRUE(connection) << connection.error().message;
    first_pid = backend_pid(*connection);
  }
  auto killer = helper_pool().acquire();
  ASSERT_TRUE(killer) << killer.error().message;
  ASSERT_TRUE(killer->execute("SELECT pg_terminate_backend($1)", {pg::Param::int4(first_pid)}));

  auto connection = pool->acquire();
  ASSERT_TRUE(connection) << connection.error().message;
  EXPECT_NE(backend_pid(*connection), first_pid);
}

TEST_F(Pool, IdleConnectionsCloseAfterTheIdleTimeAndOldOnesAreReplaced) {
  const std::string name = unique_id("idle");
  EXPECT_EQ(sessions_named(name), 0);  // opens the helper's connection before the clock runs
  const auto idle_pool = make_pool({.idle_timeout = 500ms}, name);
  { ASSERT_TRUE(idle_pool->acquire()); }
  EXPECT_EQ(sessions_named(name), 1);
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(sessions_named(name), 0);

  const auto short_lived = make_pool({.max_lifetime = 100ms});
  std::int32_t first_pid = 0;
  {
    auto connection = short_lived->acquire();
    ASSERT_TRUE(connection) << connection.error().message;
    first_pid = backend_pid(*connection);
  }
  std::this_thread::sleep_for(150ms);
  auto connection = short_lived->acquire();
  ASSERT_TRUE(connection) << connection.error().message;
  EXPECT_NE(backend_pid(*connection), first_pid);
}

}  // namespace
