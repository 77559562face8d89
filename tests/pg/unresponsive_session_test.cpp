// Server sessions that stop answering, and statements abandoned at their deadline: what the
// pool does for and after their callers.

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "deadline/deadline.hpp"
#include "pg/pool.hpp"
#include "pg/support/database_fixture.hpp"
#include "pg/transaction.hpp"
#include "support/build_speed.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using pg_test::DatabaseTest;
using pg_test::unique_id;

// Stops a server process (SIGSTOP) for the scope: it keeps its connection but answers nothing,
// as a server behind a network that silently dropped the connection.
class StoppedProcess {
 public:
  explicit StoppedProcess(std::int32_t pid) : pid_(pid) { stopped_ = ::kill(pid_, SIGSTOP) == 0; }
  ~StoppedProcess() {
    if (stopped_) ::kill(pid_, SIGCONT);
  }
  StoppedProcess(const StoppedProcess&) = delete;
  StoppedProcess& operator=(const StoppedProcess&) = delete;
  bool stopped() const { return stopped_; }

 private:
  std::int32_t pid_;
  bool stopped_ = false;
};

class UnresponsiveSession : public DatabaseTest {
 protected:
  // The server process of the connection the pool keeps idle after one use; 0 when none is had.
  static std::int32_t idle_session_pid(pg::Pool& pool) {
    auto connection = pool.acquire();
    EXPECT_TRUE(connection) << connection.error().message;
    return connection ? backend_pid(*connection) : 0;
  }
};

TEST_F(UnresponsiveSession, IdleConnectionThatNoLongerAnswersIsReplacedWithinOneSecond) {
  const auto pool = make_pool({.max_connections = 1});
  const std::int32_t stale_pid = idle_session_pid(*pool);
  ASSERT_NE(stale_pid, 0);
  const StoppedProcess stopped(stale_pid);
  ASSERT_TRUE(stopped.stopped());

  const auto start = Clock::now();
  const deadline::Scoped call_deadline(start + 10s);
  auto connection = pool->acquire();
  ASSERT_TRUE(connection) << connection.error().message;
  EXPECT_NE(backend_pid(*connection), stale_pid);
  const auto took = Clock::now() - start;
  EXPECT_GE(took, 1s);  // the stopped session had its second to answer
  EXPECT_LT(took, 4s);  // and no more: a new connection served well within the call's time
}

TEST_F(UnresponsiveSession, IdleTestEndsAtAnEarlierCallDeadline) {
  const auto pool = make_pool({.max_connections = 1});
  const std::int32_t stale_pid = idle_session_pid(*pool);
  ASSERT_NE(stale_pid, 0);
  const StoppedProcess stopped(stale_pid);
  ASSERT_TRUE(stopped.stopped());

  const auto start = Clock::now();
  {
    const deadline::Scoped call_deadline(start + 300ms);
    EXPECT_THROW((void)pool->acquire(), deadline::Reached);
  }
  EXPECT_LT(Clock::now() - start, 900ms);
  // The slot came back: the next caller gets a new connection.
  auto connection = pool->acquire();
  ASSERT_TRUE(connection) << connection.error().message;
  EXPECT_NE(backend_pid(*connection), stale_pid);
}

// The caller of an abandoned statement goes on at once, without waiting for its cancel; the
// statement counts as abandoned until the server is done with it, and once it has settled a
// lock released no longer lets it write.
TEST_F(UnresponsiveSession, AbandonedStatementIsCancelledAfterItsCallerWentOnAndSettles) {
  const auto pool = make_pool({.max_connections = 1});
  // The quickest round shows what the caller waits for, apart from a loaded machine's pauses in
  // scheduling.
  auto quickest_overrun = Clock::duration::max();
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    const std::string account = unique_id("acct");
    auto begun = pg::Transaction::begin(std::move(*helper_pool().acquire()));
    ASSERT_TRUE(begun) << begun.error().message;
    std::optional<pg::Transaction> holder(std::move(*begun));
    // The holder's uncommitted row: another insert of the same key waits for its end.
    ASSERT_TRUE(holder->execute(
        "INSERT INTO seller_accounts (seller_account_id, owner_id, trust_level, status) "
        "VALUES ($1, $1, 'new', 'active')",
        {pg::Param::text(account)}));
    const std::uint64_t before = pool->abandoned_statements().mark();
    const auto call_end = Clock::now() + 200ms;
    {
      auto connection = pool->acquire();
      ASSERT_TRUE(connection) << connection.error().message;
      const deadline::Scoped deadline(call_end);
      EXPECT_THROW(
          (void)connection->execute(
              "INSERT INTO seller_accounts (seller_account_id, owner_id, trust_level, status) "
              "VALUES ($1, $1, 'new', 'active') ON CONFLICT (seller_account_id) DO NOTHING",
              {pg::Param::text(account)}),
          deadline::Reached);
    }
    quickest_overrun = std::min(quickest_overrun, Clock::now() - call_end);
    const std::uint64_t abandoned = pool->abandoned_statements().mark();
    EXPECT_EQ(abandoned, before + 1);
    {
      const deadline::Scoped settle_time(Clock::now() + 5s);
      EXPECT_NO_THROW(pool->abandoned_statements().wait_until_settled(abandoned));
    }
    // The holder gives way; had the waiting insert not been cancelled, it would now write the
    // row.
    holder.reset();
    std::this_thread::sleep_for(100ms);
    auto reader = helper_pool().acquire();
    ASSERT_TRUE(reader) << reader.error().message;
    const auto count = reader->execute(
        "SELECT count(*)::int8 AS n FROM seller_accounts WHERE seller_account_id = $1",
        {pg::Param::text(account)});
    ASSERT_TRUE(count) << count.error().message;
    EXPECT_EQ(count->row(0).required<std::int64_t>("n").value(), 0);
  }
  EXPECT_LT(quickest_overrun, test_support::for_this_build(50ms))
      << std::chrono::duration_cast<std::chrono::milliseconds>(quickest_overrun).count() << " ms";
}

}  // namespace
