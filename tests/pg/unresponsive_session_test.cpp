// Server sessions that stop answering, and statements abandoned at their deadline: what the
// pool does for and after their callers.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "deadline/deadline.hpp"
#include "pg/connect_options.hpp"
#include "pg/pool.hpp"
#include "pg/support/database_fixture.hpp"
#include "pg/transaction.hpp"
#include "support/build_speed.hpp"
#include "support/stopped_process.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using pg_test::DatabaseTest;
using pg_test::unique_id;
using test_support::StoppedProcess;

// A TCP relay to the test server that passes on the first connection made through it, and takes
// every later one without ever reading from it or closing it: to a request to cancel, which
// libpq sends on a connection of its own, it is a server host that stopped answering.
class SilentAfterFirstRelay {
 public:
  SilentAfterFirstRelay(const std::string& host, const std::string& port) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0) return;
    std::memcpy(&upstream_, found->ai_addr, found->ai_addrlen);
    upstream_length_ = found->ai_addrlen;
    upstream_family_ = found->ai_family;
    ::freeaddrinfo(found);
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof local;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        ::listen(listener_, 8) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
      return;
    }
    port_ = ntohs(local.sin_port);
    relay_ = std::thread([this] { run(); });
  }
  ~SilentAfterFirstRelay() {
    stopping_ = true;
    if (relay_.joinable()) relay_.join();
    for (const int fd : {listener_, client_, server_}) {
      if (fd >= 0) ::close(fd);
    }
    for (const int fd : held_) ::close(fd);
  }
  SilentAfterFirstRelay(const SilentAfterFirstRelay&) = delete;
  SilentAfterFirstRelay& operator=(const SilentAfterFirstRelay&) = delete;

  // 0 when the relay could not be set up.
  int port() const { return port_; }

 private:
  void run() {
    while (!stopping_) {
      pollfd watched[3] = {{listener_, POLLIN, 0}, {client_, POLLIN, 0}, {server_, POLLIN, 0}};
      if (::poll(watched, 3, 50) <= 0) continue;
      if ((watched[0].revents & POLLIN) != 0) accept_one();
      if (watched[1].revents != 0 && !pass(client_, server_)) return;
      if (watched[2].revents != 0 && !pass(server_, client_)) return;
    }
  }
  void accept_one() {
    const int accepted = ::accept(listener_, nullptr, nullptr);
    if (accepted < 0) return;
    if (client_ >= 0) {
      held_.push_back(accepted);
      return;
    }
    client_ = accepted;
    server_ = ::socket(upstream_family_, SOCK_STREAM, 0);
    if (::connect(server_, reinterpret_cast<sockaddr*>(&upstream_), upstream_length_) != 0) {
      ::close(server_);
      server_ = -1;
    }
  }
  static bool pass(int from, int to) {
    char buffer[8192];
    const ssize_t got = ::read(from, buffer, sizeof buffer);
    if (got <= 0) return false;
    for (ssize_t sent = 0; sent < got;) {
      const ssize_t wrote = ::write(to, buffer + sent, static_cast<std::size_t>(got - sent));
      if (wrote <= 0) return false;
      sent += wrote;
    }
    return true;
  }

  sockaddr_storage upstream_{};
  socklen_t upstream_length_ = 0;
  int upstream_family_ = AF_INET;
  int listener_ = -1;
  int client_ = -1;
  int server_ = -1;
  std::vector<int> held_;  // the connections it never answers
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread relay_;
};

// The options of `url` with the host and port replaced, as a keyword/value string.
std::string through(const std::string& url, int port) {
  const auto options = pg::ConnectOptions::parse(url);
  EXPECT_TRUE(options) << options.error().message;
  std::string text = "host=127.0.0.1 port=" + std::to_string(port);
  if (!options) return text;
  for (const auto& [keyword, value] : options->options()) {
    if (keyword == "host" || keyword == "hostaddr" || keyword == "port") continue;
    text += " " + keyword + "='";
    for (const char c : value) {
      if (c == '\\' || c == '\'') text += '\\';
      text += c;
    }
    text += "'";
  }
  return text;
}

// The value of `keyword` in the options of `url`, or `fallback`.
std::string option_of(const std::string& url, std::string_view keyword, std::string fallback) {
  const auto options = pg::ConnectOptions::parse(url);
  if (!options) return fallback;
  for (const auto& [name, value] : options->options()) {
    if (name == keyword) return value;
  }
  return fallback;
}

class UnresponsiveSession : public DatabaseTest {
 protected:
  // The server process of the connection the pool keeps idle after one use; 0 when none is had.
  static std::int32_t idle_session_pid(pg::Pool& pool) {
    auto connection = pool.acquire();
    EXPECT_TRUE(connection) << connection.error().message;
    return connection ? backend_pid(*connection) : 0;
  }

  // A transaction that holds an uncommitted account `account`: an insert of the same key waits
  // for its end (kInsertUnlessStored).
  std::optional<pg::Transaction> hold_new_account(const std::string& account) {
    auto connection = helper_pool().acquire();
    EXPECT_TRUE(connection) << connection.error().message;
    if (!connection) return std::nullopt;
    auto holder = pg::Transaction::begin(std::move(*connection));
    EXPECT_TRUE(holder) << holder.error().message;
    if (!holder) return std::nullopt;
    const auto inserted = holder->execute(
        "INSERT INTO seller_accounts (seller_account_id, owner_id, trust_level, status) "
        "VALUES ($1, $1, 'new', 'active')",
        {pg::Param::text(account)});
    EXPECT_TRUE(inserted) << inserted.error().message;
    if (!inserted) return std::nullopt;
    return std::move(*holder);
  }

  static constexpr std::string_view kInsertUnlessStored =
      "INSERT INTO seller_accounts (seller_account_id, owner_id, trust_level, status) "
      "VALUES ($1, $1, 'new', 'active') ON CONFLICT (seller_account_id) DO NOTHING";

  // The stored accounts `account`, once an abandoned insert had its chance to write: -1 when
  // they cannot be counted.
  std::int64_t stored_accounts(const std::string& account) {
    std::this_thread::sleep_for(100ms);
    auto reader = helper_pool().acquire();
    EXPECT_TRUE(reader) << reader.error().message;
    if (!reader) return -1;
    const auto count = reader->execute(
        "SELECT count(*)::int8 AS n FROM seller_accounts WHERE seller_account_id = $1",
        {pg::Param::text(account)});
    EXPECT_TRUE(count) << count.error().message;
    return count ? count->row(0).required<std::int64_t>("n").value_or(-1) : -1;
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
    std::optional<pg::Transaction> holder = hold_new_account(account);
    ASSERT_TRUE(holder);
    const std::uint64_t before = pool->abandoned_statements().mark();
    // The call's time starts once it has its connection: the abandoned one of the round before
    // is not given out again, and opening another is no part of what the caller waits for here.
    auto call_end = Clock::time_point::max();
    {
      auto connection = pool->acquire();
      ASSERT_TRUE(connection) << connection.error().message;
      call_end = Clock::now() + 200ms;
      const deadline::Scoped deadline(call_end);
      EXPECT_THROW((void)connection->execute(kInsertUnlessStored, {pg::Param::text(account)}),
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
    EXPECT_EQ(stored_accounts(account), 0);
  }
  EXPECT_LT(quickest_overrun, test_support::for_this_build(50ms))
      << std::chrono::duration_cast<std::chrono::milliseconds>(quickest_overrun).count() << " ms";
}

// A session reads a cancel that comes before the statement it was meant for, and drops it: here
// the session is stopped while both arrive, as a busy server may leave it. The cancel is sent
// again while the statement goes on, so it settles long before the lock it waits on ends, and
// never writes.
TEST_F(UnresponsiveSession, ACancelThatCameBeforeItsStatementIsSentAgain) {
  const std::string account = unique_id("acct");
  std::optional<pg::Transaction> holder = hold_new_account(account);
  ASSERT_TRUE(holder);

  const auto pool = make_pool({.max_connections = 1});
  auto connection = pool->acquire();
  ASSERT_TRUE(connection) << connection.error().message;
  const std::int32_t session_pid = backend_pid(*connection);
  ASSERT_NE(session_pid, 0);
  const std::uint64_t before = pool->abandoned_statements().mark();
  std::uint64_t abandoned = 0;
  {
    const StoppedProcess stopped(session_pid);
    ASSERT_TRUE(stopped.stopped());
    {
      const deadline::Scoped deadline(Clock::now() + 200ms);
      EXPECT_THROW((void)connection->execute(kInsertUnlessStored, {pg::Param::text(account)}),
                   deadline::Reached);
    }
    { auto give_back = std::move(*connection); }
    abandoned = pool->abandoned_statements().mark();
    EXPECT_EQ(abandoned, before + 1);
    std::this_thread::sleep_for(500ms);  // the first cancel waits for the session
  }
  {
    const deadline::Scoped settle_time(Clock::now() + 5s);
    EXPECT_NO_THROW(pool->abandoned_statements().wait_until_settled(abandoned));
  }
  holder.reset();
  EXPECT_EQ(stored_accounts(account), 0);
}

// The request to cancel an abandoned statement goes to a host that takes it and never answers:
// the cancel gives up at its own limit, the statement (ended by the server's statement limit)
// settles within that limit and a second, and a release waiting for it is not held up for good.
TEST_F(UnresponsiveSession, ACancelThatTheServerNeverAnswersEndsAtItsOwnLimit) {
  const SilentAfterFirstRelay relay(option_of(url_, "host", "127.0.0.1"),
                                    option_of(url_, "port", "5432"));
  ASSERT_NE(relay.port(), 0);
  auto pool =
      pg::Pool::create(through(url_, relay.port()), {.max_connections = 1,
                                                     .test_before_acquire = false,
                                                     .session_limits = {.statement_timeout = 1s}});
  ASSERT_TRUE(pool) << pool.error().message;
  const auto start = Clock::now();
  {
    auto connection = (*pool)->acquire();
    ASSERT_TRUE(connection) << connection.error().message;
    const deadline::Scoped call_deadline(Clock::now() + 200ms);
    EXPECT_THROW((void)connection->execute("SELECT pg_sleep(5)"), deadline::Reached);
  }
  const std::uint64_t abandoned = (*pool)->abandoned_statements().mark();
  {
    const deadline::Scoped settle_time(Clock::now() + 10s);
    EXPECT_NO_THROW((*pool)->abandoned_statements().wait_until_settled(abandoned));
  }
  const auto took = Clock::now() - start;
  EXPECT_GE(took, 1s);  // the cancel's own limit
  EXPECT_LT(took, test_support::for_this_build(4s))
      << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
}

}  // namespace
