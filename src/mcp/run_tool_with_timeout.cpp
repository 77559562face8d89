/*
 * Computes a call's absolute deadline, or none if the clock cannot hold it, and builds the one
 * failure given both to calls already late and to calls cut off midway.
 */
#include "mcp/run_tool_with_timeout.hpp"

#include <chrono>
#include <cstdint>

#include "text/stderr_line.hpp"

namespace mcp {

std::optional<deadline::SteadyTime> deadline_after(deadline::SteadyTime start,
                                                   const ToolTimeout& timeout) {
  using Duration = deadline::SteadyTime::duration;
  constexpr auto kMaxSeconds = std::chrono::floor<std::chrono::seconds>(Duration::max()).count();
  // Must precede the conversion to clock ticks, which would overflow for more seconds.
  if (timeout.seconds > static_cast<std::uint64_t>(kMaxSeconds)) return std::nullopt;
  const Duration whole = std::chrono::seconds(static_cast<std::int64_t>(timeout.seconds));
  const Duration fraction =
      std::chrono::duration_cast<Duration>(std::chrono::nanoseconds(timeout.nanoseconds));
  // With 64-bit nanosecond ticks, 9223372036 seconds pass the check above but leave room for only
  // about 0.85 s of fraction.
  if (whole > Duration::max() - fraction) return std::nullopt;
  const Duration length = whole + fraction;
  if (start.time_since_epoch() > Duration::max() - length) return std::nullopt;
  return start + length;
}

ToolFailure tool_timed_out() {
  text::write_stderr_line({"[mcp] tool execution timed out"});
  return {ToolFailureCode::Timeout, "Tool execution timed out", std::nullopt};
}

}  // namespace mcp
