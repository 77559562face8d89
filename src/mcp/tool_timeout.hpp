#pragma once
// The limit on one tool call: whole seconds and nanoseconds, set from a number of milliseconds.

#include <cstdint>
#include <string>

namespace mcp {

struct ToolTimeout {
  std::uint64_t seconds = 10;
  std::uint32_t nanoseconds = 0;  // below 1'000'000'000

  // Every 64-bit count of milliseconds converts without overflow.
  static ToolTimeout from_milliseconds(std::uint64_t milliseconds);

  // The whole number of milliseconds in decimal, exact for every value the type can hold.
  std::string milliseconds_text() const;

  friend bool operator==(const ToolTimeout&, const ToolTimeout&) = default;
};

}  // namespace mcp
