#pragma once
// Runs a tool body under the tool timeout. The deadline is fixed when the body starts and set
// as the thread's call deadline; only the body's waits (a pooled connection, the database)
// test it. A wait that reaches it throws deadline::Reached, which unwinds the body and ends
// here. Nothing the body already did is undone, with one exception: open_negotiation frees the
// listing it reserved for a negotiation it could not store. A body that never waits gives its
// own outcome, even with a zero timeout.

#include <chrono>
#include <concepts>
#include <functional>
#include <optional>
#include <utility>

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

// `body` yields the success text or a ToolFailure.
template <std::invocable Body>
[[nodiscard]] ToolBodyResult run_tool_with_timeout(const ToolTimeout& timeout, Body&& body) {
  const deadline::Scoped call_deadline(deadline_after(std::chrono::steady_clock::now(), timeout));
  try {
    return std::invoke(std::forward<Body>(body));
  } catch (const deadline::Reached&) {
    return std::unexpected(tool_timed_out());
  }
}

}  // namespace mcp
