#pragma once
// Runs a tool body under the tool timeout. The deadline is the timeout after the call's request
// was taken, so that the time it waited for a worker counts, and it is set as the thread's call
// deadline; only the body's waits (a pooled connection, the database) test it. A wait that
// reaches it throws deadline::Reached, which unwinds the body and ends here. Nothing the body
// already did is undone, with one exception: open_negotiation frees the listing it reserved for
// a negotiation it could not store, after the answer. A body that may wait and whose deadline
// passed before it started is not started: it touches nothing, and its caller learns at once what
// its first wait would have told. A body that never waits gives its own outcome, even with a zero
// timeout.

#include <chrono>
#include <concepts>
#include <functional>
#include <optional>
#include <utility>

#include "deadline/cutoff.hpp"
#include "deadline/deadline.hpp"
#include "mcp/tool_failure.hpp"
#include "mcp/tool_timeout.hpp"

namespace mcp {

// `start` plus the timeout; none when the sum cannot be represented.
std::optional<deadline::SteadyTime> deadline_after(deadline::SteadyTime start,
                                                   const ToolTimeout& timeout);

// Writes "[mcp] tool execution timed out" to standard error and returns the "timeout"
// failure, "Tool execution timed out", without details.
ToolFailure tool_timed_out();

// Whether a tool body may wait, for a pooled connection or the database.
enum class BodyWaits : bool { kNever, kMay };

// `body` yields the success text or a ToolFailure.
template <std::invocable Body>
[[nodiscard]] ToolBodyResult run_tool_with_timeout(const ToolTimeout& timeout,
                                                   deadline::SteadyTime taken_at, BodyWaits waits,
                                                   Body&& body,
                                                   deadline::Cutoff* cutoff = nullptr) {
  const std::optional<deadline::SteadyTime> call_end = deadline_after(taken_at, timeout);
  if (waits == BodyWaits::kMay && call_end && std::chrono::steady_clock::now() >= *call_end) {
    return std::unexpected(tool_timed_out());
  }
  {
    const deadline::Cutoff::Call call(waits == BodyWaits::kMay ? cutoff : nullptr, call_end);
    if (!call.cut_before_start()) {
      try {
        return std::invoke(std::forward<Body>(body));
      } catch (const deadline::Reached&) {
      }
    }
  }
  // Told once the call no longer counts as running: a client that does not read standard error
  // must not hold up the exit's wait for the calls that were cut off.
  return std::unexpected(tool_timed_out());
}

}  // namespace mcp
