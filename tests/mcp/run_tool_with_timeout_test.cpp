// The tool timeout: only a wait can meet the deadline; a body that never waits keeps its own
// outcome whatever the timeout.

#include "mcp/run_tool_with_timeout.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>

#include "deadline/deadline.hpp"
#include "deadline/waits.hpp"
#include "mcp/support/captured_stderr.hpp"

namespace {

using namespace std::chrono_literals;
using mcp::ToolBodyResult;
using mcp::ToolFailure;
using mcp::ToolFailureCode;
using mcp::ToolTimeout;

const ToolFailure kTimedOut{ToolFailureCode::Timeout, "Tool execution timed out", std::nullopt};

TEST(RunToolWithTimeout, AWaitPastTheDeadlineAbandonsTheBodyAndAnswersTimeout) {
  mcp_test::CapturedStderr captured;
  bool finished = false;
  const auto started = std::chrono::steady_clock::now();
  const ToolBodyResult result =
      mcp::run_tool_with_timeout(ToolTimeout::from_milliseconds(30), [&]() -> ToolBodyResult {
        deadline::sleep_for(10s);
        finished = true;
        return "late";
      });
  const auto elapsed = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(result, std::unexpected(kTimedOut));
  EXPECT_FALSE(finished);
  EXPECT_GE(elapsed, 30ms);
  EXPECT_LT(elapsed, 5s);
  EXPECT_EQ(captured.take(), "[mcp] tool execution timed out\n");
  EXPECT_EQ(deadline::current(), std::nullopt) << "the call's deadline outlived the call";
}

TEST(RunToolWithTimeout, WithZeroTimeoutABodyThatNeverWaitsKeepsItsOutcome) {
  mcp_test::CapturedStderr captured;
  const ToolTimeout zero = ToolTimeout::from_milliseconds(0);
  EXPECT_EQ(mcp::run_tool_with_timeout(zero,
                                       []() -> ToolBodyResult {
                                         // Still working when the deadline has long passed.
                                         const auto until = std::chrono::steady_clock::now() + 5ms;
                                         while (std::chrono::steady_clock::now() < until) {
                                         }
                                         return "done";
                                       }),
            ToolBodyResult("done"));
  const ToolFailure not_found{ToolFailureCode::NotFound, "listing not found", std::nullopt};
  EXPECT_EQ(mcp::run_tool_with_timeout(
                zero, [&]() -> ToolBodyResult { return std::unexpected(not_found); }),
            std::unexpected(not_found));
  EXPECT_EQ(captured.take(), "");
}

TEST(RunToolWithTimeout, WithZeroTimeoutTheFirstWaitTimesOut) {
  mcp_test::CapturedStderr captured;
  EXPECT_EQ(mcp::run_tool_with_timeout(ToolTimeout::from_milliseconds(0),
                                       []() -> ToolBodyResult {
                                         deadline::sleep_for(0ms);
                                         return "unreachable";
                                       }),
            std::unexpected(kTimedOut));
  EXPECT_EQ(captured.take(), "[mcp] tool execution timed out\n");
}

TEST(RunToolWithTimeout, ATimeoutTooLargeForTheClockMeansNoDeadline) {
  for (const ToolTimeout timeout :
       {ToolTimeout::from_milliseconds(std::numeric_limits<std::uint64_t>::max()),
        ToolTimeout{std::numeric_limits<std::uint64_t>::max(), 999'999'999}}) {
    SCOPED_TRACE(timeout.milliseconds_text());
    EXPECT_EQ(mcp::run_tool_with_timeout(timeout,
                                         []() -> ToolBodyResult {
                                           if (deadline::current()) return "deadline set";
                                           deadline::sleep_for(1ms);
                                           return "done";
                                         }),
              ToolBodyResult("done"));
  }
}

TEST(RunToolWithTimeout, TheDeadlineIsFixedWhenTheBodyStarts) {
  const auto before = std::chrono::steady_clock::now();
  std::optional<deadline::SteadyTime> seen;
  (void)mcp::run_tool_with_timeout(ToolTimeout::from_milliseconds(1500), [&]() -> ToolBodyResult {
    seen = deadline::current();
    return "";
  });
  const auto after = std::chrono::steady_clock::now();
  ASSERT_TRUE(seen.has_value());
  EXPECT_GE(*seen, before + 1500ms);
  EXPECT_LE(*seen, after + 1500ms);
}

// The sum is checked at the clock's limits, where a wrapped deadline would lie in the past.
TEST(DeadlineAfter, IsNoneExactlyWhenTheSumCannotBeRepresented) {
  using Duration = deadline::SteadyTime::duration;
  const auto max_seconds = std::chrono::floor<std::chrono::seconds>(Duration::max());
  const ToolTimeout longest{static_cast<std::uint64_t>(max_seconds.count()),
                            static_cast<std::uint32_t>((Duration::max() - max_seconds).count())};
  const deadline::SteadyTime epoch{};
  EXPECT_EQ(mcp::deadline_after(epoch, longest), deadline::SteadyTime::max());
  EXPECT_EQ(mcp::deadline_after(epoch + 1ns, longest), std::nullopt);
  EXPECT_EQ(mcp::deadline_after(epoch, {longest.seconds + 1, 0}), std::nullopt);
  EXPECT_EQ(mcp::deadline_after(deadline::SteadyTime::max(), {0, 0}), deadline::SteadyTime::max());
  EXPECT_EQ(mcp::deadline_after(deadline::SteadyTime::max() - 1s, {0, 999'999'999}),
            deadline::SteadyTime::max() - 1ns);
  EXPECT_EQ(mcp::deadline_after(deadline::SteadyTime::max() - 1s, {1, 1}), std::nullopt);
}

}  // namespace
