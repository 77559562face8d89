#pragma once
// Configuration from environment variables. Each variable is read once, during start-up; a
// value that is not valid UTF-8 counts as absent, and a malformed number gives its default
// without a message.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "mcp/tool_timeout.hpp"

namespace mcp {

inline constexpr std::uint32_t kDefaultMaxConnections = 50;

// The variable's value; absent when unset or not valid UTF-8. An empty value is present.
std::optional<std::string> env_text(const char* name);

// The text without Unicode White_Space at either end; absent when nothing is left.
std::optional<std::string> non_empty_env(std::optional<std::string> text);

// An unsigned decimal: one optional leading '+', then ASCII digits only (leading zeros
// allowed), at most `max`. Anything else, the empty text included, is refused.
std::optional<std::uint64_t> parse_unsigned_decimal(std::string_view text, std::uint64_t max);

// DATABASE_MAX_CONNECTIONS as an unsigned 32-bit number, 50 when absent or malformed.
std::uint32_t read_max_connections();

// MCP_TOOL_TIMEOUT_MS in milliseconds (unsigned 64-bit), 10 seconds when absent or malformed.
ToolTimeout read_tool_timeout();

}  // namespace mcp
