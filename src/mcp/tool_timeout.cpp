#include "mcp/tool_timeout.hpp"

namespace mcp {

ToolTimeout ToolTimeout::from_milliseconds(std::uint64_t milliseconds) {
  return {milliseconds / 1000, static_cast<std::uint32_t>(milliseconds % 1000) * 1'000'000U};
}

std::string ToolTimeout::milliseconds_text() const {
  // seconds * 1000 can exceed 64 bits, so the seconds and the three millisecond digits are
  // written side by side instead of being added.
  const unsigned millis = nanoseconds / 1'000'000U;
  if (seconds == 0) return std::to_string(millis);
  std::string text = std::to_string(seconds);
  text.push_back(static_cast<char>('0' + millis / 100));
  text.push_back(static_cast<char>('0' + millis / 10 % 10));
  text.push_back(static_cast<char>('0' + millis % 10));
  return text;
}

}  // namespace mcp
