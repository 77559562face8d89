/*
 * Reads settings from the process environment and turns their text into checked values. env_text()
 * is the common entry: it copies a variable's value and drops text that is not valid UTF-8. The
 * two number readers pass that text to parse_unsigned_decimal() and fall back to their defaults
 * when either step yields nothing.
 */
#include "mcp/environment.hpp"

#include <unicode/utf8.h>

#include <cstdint>
#include <cstdlib>
#include <limits>

#include "text/unicode_white_space.hpp"

namespace mcp {
namespace {

constexpr const char* kMaxConnectionsVariable = "DATABASE_MAX_CONNECTIONS";
constexpr const char* kToolTimeoutVariable = "MCP_TOOL_TIMEOUT_MS";
constexpr std::uint64_t kDefaultToolTimeoutMs = 10'000;

// U8_NEXT advances the offset past each sequence and sets c below zero for an ill-formed one. The
// size must fit 32 bits, which env_text() checks first.
bool is_valid_utf8(std::string_view text) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  std::int32_t offset = 0;
  while (offset < length) {
    UChar32 c = 0;
    U8_NEXT(bytes, offset, length, c);
    if (c < 0) return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> env_text(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  std::string text(value);
  // ICU's decoder refuses lengths beyond 32 bits; no environment value comes near that.
  if (text.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()) ||
      !is_valid_utf8(text)) {
    return std::nullopt;
  }
  return text;
}

std::optional<std::string> non_empty_env(std::optional<std::string> text) {
  if (!text) return std::nullopt;
  // The trimmed view points into the parameter, so the result has to be a copy.
  const std::string_view trimmed = text::trim_white_space(*text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::optional<std::uint64_t> parse_unsigned_decimal(std::string_view text, std::uint64_t max) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, so value never exceeds max or wraps; max must be at least 9 for
    // the subtraction. With max 4294967295 and value 429496729, digit 5 passes, while digit 6
    // lowers the bound to 429496728 and is refused.
    if (value > (max - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::uint32_t read_max_connections() {
  const std::optional<std::string> text = env_text(kMaxConnectionsVariable);
  if (!text) return kDefaultMaxConnections;
  // The limit makes the narrowing below lossless: 4294967296 is refused and gives the default.
  const std::optional<std::uint64_t> value =
      parse_unsigned_decimal(*text, std::numeric_limits<std::uint32_t>::max());
  return value ? static_cast<std::uint32_t>(*value) : kDefaultMaxConnections;
}

ToolTimeout read_tool_timeout() {
  const std::optional<std::string> text = env_text(kToolTimeoutVariable);
  std::optional<std::uint64_t> milliseconds;
  if (text) milliseconds = parse_unsigned_decimal(*text, std::numeric_limits<std::uint64_t>::max());
  return ToolTimeout::from_milliseconds(milliseconds.value_or(kDefaultToolTimeoutMs));
}

}  // namespace mcp
