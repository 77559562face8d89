/*
 * Pins how settings are read from the environment: strict unsigned decimals, trimmed text, UTF-8
 * validation and the fallback to defaults. The parsing and trimming functions are tested from
 * tables of plain text. The other tests change the environment of the whole process, so each
 * variable is set through ScopedVariable and removed at the end of its scope.
 */
#include "mcp/environment.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace mcp {
namespace {

TEST(Environment, UnsignedDecimalRule) {
  constexpr std::uint64_t kMax32 = std::numeric_limits<std::uint32_t>::max();
  constexpr std::uint64_t kMax64 = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    const char* text;
    std::uint64_t max;
    std::optional<std::uint64_t> value;
  };
  // The limit itself is accepted and one above it refused. Text such as 18446744073709551616, one
  // above the 64-bit maximum, must not wrap round to 0. One plus sign and leading zeros are
  // allowed, so length alone says nothing about the size of the number.
  const std::vector<Case> cases = {
      {"25", kMax32, 25},
      {"+25", kMax32, 25},
      {"0025", kMax32, 25},
      {"0", kMax32, 0},
      {"+0", kMax32, 0},
      {"4294967295", kMax32, 4294967295U},
      {"0004294967295", kMax32, 4294967295U},
      {"4294967296", kMax32, std::nullopt},
      {"18446744073709551615", kMax64, kMax64},
      {"18446744073709551616", kMax64, std::nullopt},
      {"99999999999999999999", kMax64, std::nullopt},
      {"-25", kMax32, std::nullopt},
      {"-0", kMax32, std::nullopt},
      {" 25", kMax32, std::nullopt},
      {"25 ", kMax32, std::nullopt},
      {"", kMax32, std::nullopt},
      {"+", kMax32, std::nullopt},
      {"-", kMax32, std::nullopt},
      {"++25", kMax32, std::nullopt},
      {"2.5", kMax32, std::nullopt},
      {"25x", kMax32, std::nullopt},
      {"10ms", kMax64, std::nullopt},
      {"1_000", kMax64, std::nullopt},
      {"\xd9\xa3", kMax64, std::nullopt},  // an Arabic-Indic digit is no ASCII digit
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_unsigned_decimal(c.text, c.max), c.value);
  }
}

TEST(Environment, NonEmptyEnvTrimsUnicodeWhiteSpaceAtBothEnds) {
  struct Case {
    std::optional<std::string> text;
    std::optional<std::string> trimmed;
  };
  // Text that is empty or blank throughout counts as absent, and blanks inside the text stay.
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt},
      {"", std::nullopt},
      {"  postgres://h/db\t", "postgres://h/db"},
      {" a b ", "a b"},
      {"\u00a0\u3000", std::nullopt},
      {"\u0085\u1680\u2000\u200a\u2028\u2029\u202f\u205fx\u3000\v\f\r\n", "x"},
      // U+200B and U+FEFF are not White_Space.
      {"\u200bx\ufeff", "\u200bx\ufeff"},
      {"\u00a0\u00e9\u00a0", "\u00e9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.value_or("(absent)"));
    EXPECT_EQ(non_empty_env(c.text), c.trimmed);
  }
}

// Sets a variable for the test's scope.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const char* value) : name_(name) { ::setenv(name, value, 1); }
  // The variable is removed, not set back to a value it had before.
  ~ScopedVariable() { ::unsetenv(name_); }

 private:
  // Only the pointer is kept, so the name must outlive the object; the tests pass string literals.
  const char* name_;
};

TEST(Environment, EnvTextRefusesValuesThatAreNotUtf8) {
  struct Case {
    const char* value;
    bool present;
  };
  // A variable set to the empty string is present, while one whose bytes are not valid UTF-8 reads
  // the same as one that is not set.
  const std::vector<Case> cases = {
      {"", true},
      {"caf\xc3\xa9", true},
      {"\xf0\x9f\x98\x80", true},
      {"\xff", false},
      {"caf\xe9", false},           // Latin-1
      {"\xed\xa0\x80", false},      // an encoded surrogate
      {"\xc0\xaf", false},          // an overlong form
      {"\xf4\x90\x80\x80", false},  // beyond U+10FFFF
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    const ScopedVariable variable("MP_ENVIRONMENT_TEST_VALUE", c.value);
    const std::optional<std::string> text = env_text("MP_ENVIRONMENT_TEST_VALUE");
    EXPECT_EQ(text.has_value(), c.present);
    if (c.present) {
      EXPECT_EQ(*text, c.value);
    }
  }
  EXPECT_EQ(env_text("MP_ENVIRONMENT_TEST_UNSET"), std::nullopt);
}

TEST(Environment, MaxConnectionsAndToolTimeoutFallBackToTheirDefaults) {
  ::unsetenv("DATABASE_MAX_CONNECTIONS");
  ::unsetenv("MCP_TOOL_TIMEOUT_MS");
  // Both variables are unset first, so values inherited from the shell cannot decide the result.
  EXPECT_EQ(read_max_connections(), 50U);
  EXPECT_EQ(read_tool_timeout(), (ToolTimeout{10, 0}));
  {
    // A number with trailing text is refused whole: "25x" gives the default of 50, not 25.
    const ScopedVariable connections("DATABASE_MAX_CONNECTIONS", "25x");
    const ScopedVariable timeout("MCP_TOOL_TIMEOUT_MS", "10s");
    EXPECT_EQ(read_max_connections(), 50U);
    EXPECT_EQ(read_tool_timeout(), (ToolTimeout{10, 0}));
  }
  {
    const ScopedVariable connections("DATABASE_MAX_CONNECTIONS", "4294967295");
    const ScopedVariable timeout("MCP_TOOL_TIMEOUT_MS", "1500");
    EXPECT_EQ(read_max_connections(), 4294967295U);
    // 1500 ms splits into 1 second and 500,000,000 nanoseconds.
    EXPECT_EQ(read_tool_timeout(), (ToolTimeout{1, 500'000'000}));
  }
}

TEST(ToolTimeout, MillisecondsTextIsExactOverTheWholeRange) {
  struct Case {
    std::uint64_t milliseconds;
    const char* text;
  };
  // 1005 is 1 second and 5 milliseconds, so the text must keep the zeros between them and not read
  // 15.
  const std::vector<Case> cases = {
      {0, "0"},          {7, "7"},
      {1000, "1000"},    {1005, "1005"},
      {10'000, "10000"}, {std::numeric_limits<std::uint64_t>::max(), "18446744073709551615"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ToolTimeout::from_milliseconds(c.milliseconds).milliseconds_text(), c.text);
  }
  // Dividing 18446744073709551615 by 1000 leaves 615 milliseconds, or 615,000,000 nanoseconds.
  EXPECT_EQ(ToolTimeout::from_milliseconds(std::numeric_limits<std::uint64_t>::max()),
            (ToolTimeout{18446744073709551, 615'000'000}));
}

}  // namespace
}  // namespace mcp
