// The tool timeout, counted from when the call's request was taken: only a wait can meet the
// deadline, and a body that may wait is not started past it; a body that never waits keeps its
// own outcome whatever the timeout.

#include "mcp/run_tool_with_timeout.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <utility>

#include "deadline/deadline.hpp"
#include "deadline/waits.hpp"
#include "mcp/support/captured_stderr.hpp"

namespace {

using namespace std::chrono_literals;
using mcp::BodyWaits;
using mcp::ToolBodyResult;
using mcp::ToolFailure;
using mcp::ToolFailureCode;
using mcp::ToolTimeout;

// Results are compared with this whole value, so the code, the text and the empty last field must
// all match.
const ToolFailure kTimedOut{ToolFailureCode::Timeout, "Tool execution timed out", std::nullopt};

// A call whose request is taken now.
template <class Body>
ToolBodyResult run_taken_now(const ToolTimeout& timeout, BodyWaits waits, Body&& body) {
  // The clock is read here, before the body can start, so the body has the whole timeout ahead of
  // it.
  return mcp::run_tool_with_timeout(timeout, std::chrono::steady_clock::now(), waits,
                                    std::forward<Body>(body));
}

TEST(RunToolWithTimeout, AWaitPastTheDeadlineAbandonsTheBodyAndAnswersTimeout) {
  mcp_test::CapturedStderr captured;
  bool finished = false;
  // Read before the call takes its own time, so the 30 ms lower bound below holds exactly: the
  // deadline cannot lie earlier than `started` + 30 ms.
  const auto started = std::chrono::steady_clock::now();
  const ToolBodyResult result =
      run_taken_now(ToolTimeout::from_milliseconds(30), BodyWaits::kMay, [&]() -> ToolBodyResult {
        // The deadline comes about 30 ms into this 10 s wait, and control leaves the body from
        // inside the call, so `finished` stays false.
        deadline::sleep_for(10s);
        finished = true;
        return "late";
      });
  const auto elapsed = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(result, std::unexpected(kTimedOut));
  EXPECT_FALSE(finished);
  EXPECT_GE(elapsed, 30ms);
  // Generous for a slow machine, yet half of the 10 s sleep, so a wait that ran its full length
  // would fail here.
  EXPECT_LT(elapsed, 5s);
  EXPECT_EQ(captured.take(), "[mcp] tool execution timed out\n");
  EXPECT_EQ(deadline::current(), std::nullopt) << "the call's deadline outlived the call";
}

TEST(RunToolWithTimeout, WithZeroTimeoutABodyThatNeverWaitsKeepsItsOutcome) {
  mcp_test::CapturedStderr captured;
  // With zero the deadline is the moment the request was taken, already reached when the body
  // would start; `kNever` is what still lets it run.
  const ToolTimeout zero = ToolTimeout::from_milliseconds(0);
  EXPECT_EQ(run_taken_now(zero, BodyWaits::kNever,
                          []() -> ToolBodyResult {
                            // Still working when the deadline has long passed.
                            const auto until = std::chrono::steady_clock::now() + 5ms;
                            // Spins on the clock instead of calling `deadline::sleep_for`, which
                            // would count as a wait and meet the deadline.
                            while (std::chrono::steady_clock::now() < until) {
                            }
                            return "done";
                          }),
            ToolBodyResult("done"));
  const ToolFailure not_found{ToolFailureCode::NotFound, "listing not found", std::nullopt};
  // The body's own failure must come through unchanged too, not be replaced by the timeout.
  EXPECT_EQ(run_taken_now(zero, BodyWaits::kNever,
                          [&]() -> ToolBodyResult { return std::unexpected(not_found); }),
            std::unexpected(not_found));
  EXPECT_EQ(captured.take(), "");
}

TEST(RunToolWithTimeout, WithZeroTimeoutTheFirstWaitTimesOut) {
  mcp_test::CapturedStderr captured;
  // `kNever` gets the body started although its deadline has passed, so the timeout here comes
  // from the wait itself and not from the check before the start.
  EXPECT_EQ(run_taken_now(ToolTimeout::from_milliseconds(0), BodyWaits::kNever,
                          []() -> ToolBodyResult {
                            // Even a wait of no length checks the deadline, so the return below it
                            // is not reached.
                            deadline::sleep_for(0ms);
                            return "unreachable";
                          }),
            std::unexpected(kTimedOut));
  EXPECT_EQ(captured.take(), "[mcp] tool execution timed out\n");
}

// A call that waited for a worker past its deadline: a body that may wait is not started, so it
// touches nothing, and the caller gets the timeout as from a wait; one that never waits runs.
TEST(RunToolWithTimeout, ABodyThatMayWaitIsNotStartedPastItsDeadline) {
  // All cases count from this one reading. Taken at `now` - 1 s with 1000 ms, a call is due
  // exactly at `now`, which has come by the time it runs; taken at `now` - 2 s with 60,000 ms, it
  // has about 58 s left.
  const auto now = std::chrono::steady_clock::now();
  struct Case {
    const char* name;
    std::chrono::steady_clock::time_point taken_at;
    ToolTimeout timeout;
    BodyWaits waits;
    bool runs;
  };
  const Case cases[] = {
      {"past its deadline, may wait", now - 2s, ToolTimeout::from_milliseconds(1000),
       BodyWaits::kMay, false},
      {"at its deadline, may wait", now - 1s, ToolTimeout::from_milliseconds(1000), BodyWaits::kMay,
       false},
      {"past its deadline, never waits", now - 2s, ToolTimeout::from_milliseconds(1000),
       BodyWaits::kNever, true},
      {"within its deadline, may wait", now - 2s, ToolTimeout::from_milliseconds(60'000),
       BodyWaits::kMay, true},
      {"no deadline, may wait", now - 2s,
       ToolTimeout::from_milliseconds(std::numeric_limits<std::uint64_t>::max()), BodyWaits::kMay,
       true},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    // A fresh capture for each case, so that a timeout line from one case cannot satisfy or spoil
    // the next.
    mcp_test::CapturedStderr captured;
    bool ran = false;
    const ToolBodyResult result = mcp::run_tool_with_timeout(test.timeout, test.taken_at,
                                                             test.waits, [&]() -> ToolBodyResult {
                                                               ran = true;
                                                               return "done";
                                                             });
    EXPECT_EQ(ran, test.runs);
    if (test.runs) {
      EXPECT_EQ(result, ToolBodyResult("done"));
      EXPECT_EQ(captured.take(), "");
    } else {
      EXPECT_EQ(result, std::unexpected(kTimedOut));
      EXPECT_EQ(captured.take(), "[mcp] tool execution timed out\n");
    }
  }
}

TEST(RunToolWithTimeout, ATimeoutTooLargeForTheClockMeansNoDeadline) {
  // One value is too large once converted from milliseconds, the other has both fields at their
  // largest, so that adding the nanoseconds must not wrap either.
  for (const ToolTimeout timeout :
       {ToolTimeout::from_milliseconds(std::numeric_limits<std::uint64_t>::max()),
        ToolTimeout{std::numeric_limits<std::uint64_t>::max(), 999'999'999}}) {
    SCOPED_TRACE(timeout.milliseconds_text());
    EXPECT_EQ(run_taken_now(timeout, BodyWaits::kMay,
                            []() -> ToolBodyResult {
                              // A deadline that was set shows up as a different result text. One
                              // wrapped into the past would keep this `kMay` body from starting at
                              // all, which fails the comparison as well.
                              if (deadline::current()) return "deadline set";
                              deadline::sleep_for(1ms);
                              return "done";
                            }),
              ToolBodyResult("done"));
  }
}

// The time the call waited for a worker is inside its timeout.
TEST(RunToolWithTimeout, TheDeadlineCountsFromWhenTheRequestWasTaken) {
  // 1 s of the 1500 ms is already used, which leaves about 500 ms: enough for the `kMay` body to
  // be started and record its deadline.
  const auto taken_at = std::chrono::steady_clock::now() - 1s;
  std::optional<deadline::SteadyTime> seen;
  (void)mcp::run_tool_with_timeout(ToolTimeout::from_milliseconds(1500), taken_at, BodyWaits::kMay,
                                   [&]() -> ToolBodyResult {
                                     seen = deadline::current();
                                     return "";
                                   });
  // Exact equality is possible because the deadline is derived from `taken_at` alone; counted from
  // the start of the body it would lie about 1 s later. If the body never ran, `seen` would be
  // empty and differ too.
  EXPECT_EQ(seen, taken_at + 1500ms);
}

// The sum is checked at the clock's limits, where a wrapped deadline would lie in the past.
TEST(DeadlineAfter, IsNoneExactlyWhenTheSumCannotBeRepresented) {
  using Duration = deadline::SteadyTime::duration;
  // Splits the clock's largest duration into whole seconds and the nanoseconds left over, so that
  // `longest` adds up to exactly `Duration::max()`.
  const auto max_seconds = std::chrono::floor<std::chrono::seconds>(Duration::max());
  const ToolTimeout longest{static_cast<std::uint64_t>(max_seconds.count()),
                            static_cast<std::uint32_t>((Duration::max() - max_seconds).count())};
  const deadline::SteadyTime epoch{};
  // The epoch is time zero, so the sum lands on the last representable point and still counts as a
  // deadline; one nanosecond more, on the next line, does not.
  EXPECT_EQ(mcp::deadline_after(epoch, longest), deadline::SteadyTime::max());
  EXPECT_EQ(mcp::deadline_after(epoch + 1ns, longest), std::nullopt);
  EXPECT_EQ(mcp::deadline_after(epoch, {longest.seconds + 1, 0}), std::nullopt);
  EXPECT_EQ(mcp::deadline_after(deadline::SteadyTime::max(), {0, 0}), deadline::SteadyTime::max());
  // The nanoseconds count in full: 1 s before the end plus 0.999999999 s stops 1 ns short of it.
  EXPECT_EQ(mcp::deadline_after(deadline::SteadyTime::max() - 1s, {0, 999'999'999}),
            deadline::SteadyTime::max() - 1ns);
  // The seconds alone would just reach the end; the one extra nanosecond passes it, so both fields
  // have to be part of the check.
  EXPECT_EQ(mcp::deadline_after(deadline::SteadyTime::max() - 1s, {1, 1}), std::nullopt);
}

}  // namespace
