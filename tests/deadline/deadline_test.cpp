/*
 * Checks how a deadline set on a thread bounds the waits made there. A scope sets the deadline,
 * the waits end by throwing Reached once it has passed, and leaving the scope puts back what was
 * in force before, so scopes have to end in reverse order of their creation. The tests time the
 * waits on the steady clock: a lower bound shows that a wait was not cut short, a generous upper
 * bound that it did not run its full length. The last test follows the counters that tell how many
 * threads are waiting.
 */
#include "deadline/deadline.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "deadline/waits.hpp"

namespace deadline {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(DeadlineScope, NestedScopesRestoreTheOuterDeadline) {
  EXPECT_FALSE(current().has_value());
  const SteadyTime outer = Clock::now() + 1h;
  {
    const Scoped outer_scope(outer);
    {
      // An empty scope lifts the outer deadline for its lifetime; it does not inherit it.
      const Scoped none(std::nullopt);
      EXPECT_FALSE(current().has_value());
    }
    EXPECT_EQ(current(), outer);
  }
  EXPECT_FALSE(current().has_value());
}

TEST(DeadlineScope, IsPerThread) {
  const Scoped scope(Clock::now() + 1h);
  // Starts with a value, so that an empty result can only come from the assignment in the other
  // thread.
  std::optional<SteadyTime> seen_elsewhere = Clock::now();
  std::thread([&] { seen_elsewhere = current(); }).join();
  EXPECT_FALSE(seen_elsewhere.has_value());
}

TEST(SleepFor, SleepsWholeWithoutDeadlineAndThrowsAtTheDeadline) {
  auto start = Clock::now();
  sleep_for(30ms);
  EXPECT_GE(Clock::now() - start, 30ms);

  start = Clock::now();
  {
    // Counted from the same `start` as the measurement, so the 40ms lower bound below holds
    // exactly however late the sleep begins.
    const Scoped scope(start + 40ms);
    EXPECT_THROW(sleep_for(10s), Reached);
  }
  const auto waited = Clock::now() - start;
  EXPECT_GE(waited, 40ms);
  EXPECT_LT(waited, 2s);

  // A sleep that ends before the deadline completes normally.
  const Scoped scope(Clock::now() + 10s);
  EXPECT_NO_THROW(sleep_for(5ms));
}

TEST(SleepFor, ZeroTimeBudgetThrowsAtOnce) {
  // The deadline has passed by the time the sleep asks for it, so none of the 1s is slept.
  const Scoped scope(Clock::now());
  const auto start = Clock::now();
  EXPECT_THROW(sleep_for(1s), Reached);
  EXPECT_LT(Clock::now() - start, 500ms);
}

TEST(WaitOn, ReturnsWhenReadyThrowsAtTheDeadline) {
  std::mutex mutex;
  std::condition_variable condition;
  bool ready = false;

  {
    // Already ready: no wait, so even a past deadline does not stop it.
    const Scoped past(Clock::now() - 1s);
    std::unique_lock lock(mutex);
    ready = true;
    EXPECT_NO_THROW(wait_on(condition, lock, [&] { return ready; }));
    // Back to false, so that the next wait has nothing but its deadline to end it.
    ready = false;
  }
  {
    const auto start = Clock::now();
    const Scoped scope(start + 30ms);
    std::unique_lock lock(mutex);
    EXPECT_THROW(wait_on(condition, lock, [&] { return ready; }), Reached);
    EXPECT_GE(Clock::now() - start, 30ms);
    // The lock is held again even when the wait ends by throwing, so a caller may touch the
    // guarded state while handling Reached.
    EXPECT_TRUE(lock.owns_lock());
  }
  {
    const Scoped scope(Clock::now() + 10s);
    std::thread signaller([&] {
      std::this_thread::sleep_for(20ms);
      // Changing `ready` under the mutex keeps the waiter from missing the signal between its
      // check and its sleep.
      const std::lock_guard guard(mutex);
      ready = true;
      condition.notify_all();
    });
    std::unique_lock lock(mutex);
    EXPECT_NO_THROW(wait_on(condition, lock, [&] { return ready; }));
    // Had the wait ended early, the signaller could still need the mutex, and joining it with the
    // lock held would deadlock.
    lock.unlock();
    signaller.join();
  }
}

class SocketPair : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds_), 0); }
  void TearDown() override {
    ::close(fds_[0]);
    ::close(fds_[1]);
  }
  // TearDown runs even when SetUp fails; closing -1 then merely returns an error.
  int fds_[2] = {-1, -1};
};

TEST_F(SocketPair, WaitForSocketSeesDataOrReachesTheDeadline) {
  {
    const auto start = Clock::now();
    const Scoped scope(start + 40ms);
    EXPECT_THROW(wait_for_socket(fds_[0], false), Reached);
    EXPECT_GE(Clock::now() - start, 40ms);
  }
  {
    // An empty socket buffer is writable at once.
    const Scoped scope(Clock::now() + 40ms);
    EXPECT_NO_THROW(wait_for_socket(fds_[0], true));
  }
  {
    const Scoped scope(Clock::now() + 10s);
    std::thread writer([&] {
      std::this_thread::sleep_for(20ms);
      ASSERT_EQ(::write(fds_[1], "x", 1), 1);
    });
    EXPECT_NO_THROW(wait_for_socket(fds_[0], false));
    writer.join();
  }
}

// Waiting on several sockets ends at the first one readable, whichever it is, and at the deadline
// where none is.
TEST(WaitForReadable, NamesTheFirstReadableSocketOrReachesTheDeadline) {
  int first[2] = {-1, -1};
  int second[2] = {-1, -1};
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, first), 0);
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, second), 0);
  const std::vector<int> watched = {first[0], second[0]};
  {
    const auto start = Clock::now();
    const Scoped scope(start + 40ms);
    EXPECT_THROW(wait_for_readable(watched), Reached);
    EXPECT_GE(Clock::now() - start, 40ms);
  }
  {
    const Scoped scope(Clock::now() + 10s);
    std::thread writer([&] {
      std::this_thread::sleep_for(20ms);
      ASSERT_EQ(::write(second[1], "x", 1), 1);
    });
    // The result is an index into `watched`, not a descriptor: second[0] stands at index 1.
    EXPECT_EQ(wait_for_readable(watched), 1U);
    writer.join();
  }
  for (const int fd : {first[0], first[1], second[0], second[1]}) ::close(fd);
}

// A pool counts the waits of its own threads only: a thread of someone else that waits does not
// leave the pool a processor. Nested counts restore the outer one.
TEST(CountWaitsIn, CountsTheWaitsOfTheThreadsThatHoldItOnly) {
  std::atomic<std::size_t> waiting{0};
  std::atomic<std::size_t> outer{0};
  std::thread counted([&] {
    const deadline::CountWaitsIn outer_scope(outer);
    {
      const deadline::CountWaitsIn scope(waiting);
      // Long enough for the 1ms polling below to catch the count while this sleep lasts.
      deadline::sleep_for(1s);
    }
    deadline::sleep_for(1s);
  });
  std::thread other([] { deadline::sleep_for(1s); });
  const auto start = std::chrono::steady_clock::now();
  while (waiting.load() == 0 && std::chrono::steady_clock::now() - start < 5s) {
    std::this_thread::sleep_for(1ms);
  }
  // The third thread sleeps at the same time without a scope; counting it too would give 2.
  EXPECT_EQ(waiting.load(), 1U);
  EXPECT_EQ(outer.load(), 0U);
  while (outer.load() == 0 && std::chrono::steady_clock::now() - start < 5s) {
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_EQ(waiting.load(), 0U);
  EXPECT_EQ(outer.load(), 1U);
  counted.join();
  other.join();
  EXPECT_EQ(outer.load(), 0U);
}

}  // namespace
}  // namespace deadline
