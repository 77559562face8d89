#include "deadline/cutoff.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include "deadline/waits.hpp"

namespace deadline {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Each kind of wait a call makes, with nothing ever coming to end it but its deadline.
struct WaitCase {
  std::string_view name;
  std::function<void()> wait;
};

// A call's wait ends as at its deadline the moment its cutoff is cut, from another thread, long
// before the deadline; the exit that waits for the calls then sees none left.
TEST(Cutoff, EndsEveryWaitOfARunningCallAtOnce) {
  int sockets[2] = {-1, -1};
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sockets), 0);
  std::mutex mutex;
  std::condition_variable_any condition;
  const WaitCase cases[] = {
      {"socket", [&] { wait_for_socket(sockets[0], false); }},
      {"sockets",
       [&] {
         wait_for_readable(std::vector<int>{sockets[0], sockets[0]});
       }},
      {"condition",
       [&] {
         std::unique_lock lock(mutex);
         wait_on(condition, lock, [] { return false; });
       }},
      {"sleep", [] { sleep_for(60s); }},
  };
  for (const WaitCase& test : cases) {
    SCOPED_TRACE(test.name);
    Cutoff cutoff;
    bool reached = false;
    std::thread call([&] {
      const Cutoff::Call scope(&cutoff, Clock::now() + 60s);
      EXPECT_FALSE(scope.cut_before_start());
      try {
        test.wait();
      } catch (const Reached&) {
        reached = true;
      }
    });
    std::this_thread::sleep_for(50ms);  // into its wait
    EXPECT_FALSE(cutoff.wait_for_calls(Clock::now()));
    const auto cut_at = Clock::now();
    cutoff.cut();
    EXPECT_TRUE(cutoff.wait_for_calls(cut_at + 5s));
    EXPECT_LT(Clock::now() - cut_at, 1s);
    call.join();
    EXPECT_TRUE(reached);
  }
  ::close(sockets[0]);
  ::close(sockets[1]);
}

TEST(Cutoff, ACallThatBeginsAfterTheCutIsToldSoAndItsWaitsEndAtOnce) {
  Cutoff cutoff;
  cutoff.cut();
  const Cutoff::Call scope(&cutoff, std::nullopt);
  EXPECT_TRUE(scope.cut_before_start());
  const auto start = Clock::now();
  EXPECT_THROW(sleep_for(60s), Reached);
  EXPECT_LT(Clock::now() - start, 1s);
}

// Only the calls under the cutoff end: a thread outside any call (the releaser's, say) and a
// call under another cutoff wait on.
TEST(Cutoff, LeavesWaitsOutsideItsCallsAlone) {
  Cutoff cutoff;
  Cutoff other;
  cutoff.cut();
  const auto own_deadline = Clock::now() + 100ms;
  const Scoped own_time(own_deadline);
  EXPECT_EQ(current_cutoff(), nullptr);
  EXPECT_THROW(sleep_for(60s), Reached);
  // Its own deadline ended the wait, not the cut.
  EXPECT_GE(Clock::now(), own_deadline);
  {
    const Cutoff::Call scope(&other, Clock::now() + 50ms);
    EXPECT_NO_THROW(sleep_for(10ms));
  }
}

TEST(Cutoff, CallSetsTheCallDeadlineWhichAStepsShorterLimitLeavesAlone) {
  EXPECT_FALSE(call_deadline());
  const SteadyTime end = Clock::now() + 1h;
  {
    const Cutoff::Call scope(nullptr, end);
    EXPECT_EQ(current(), end);
    const Scoped step(Clock::now() + 1s);
    EXPECT_NE(current(), end);
    EXPECT_EQ(call_deadline(), end);
  }
  EXPECT_FALSE(call_deadline());
  EXPECT_FALSE(current());
}

}  // namespace
}  // namespace deadline
