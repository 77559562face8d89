/*
 * Pins the wording that describe produces for a value. Containers and null are named by kind
 * alone, other scalars add their content in backquotes, and strings add it in double quotes with
 * escapes. The same wording is then expected from nodes of a parsed text tree, so both overloads
 * of describe have to stay in step.
 */
#include "json/describe.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <string_view>

#include "json/parse.hpp"

namespace json {
namespace {

TEST(Describe, Values) {
  struct Case {
    Value value;
    std::string_view description;
  };
  // Signed and unsigned storage both read as "integer", up to the limits of each 64-bit type. A
  // finite double has to stay recognizable as one: 3.0 keeps its ".0" where the integer would be
  // 3, and 1e2 becomes 100.0, while 1e16 and 1.5e-7 are written with an exponent.
  const Case cases[] = {
      {Value(), "null"},
      {Value(true), "boolean `true`"},
      {Value(false), "boolean `false`"},
      {Value(7), "integer `7`"},
      {Value(-3), "integer `-3`"},
      {Value(std::numeric_limits<std::uint64_t>::max()), "integer `18446744073709551615`"},
      {Value(std::numeric_limits<std::int64_t>::min()), "integer `-9223372036854775808`"},
      {Value(2.5), "floating point `2.5`"},
      {Value(3.0), "floating point `3.0`"},
      {Value(1e2), "floating point `100.0`"},
      {Value(1e16), "floating point `1e16`"},
      {Value(1.5e-7), "floating point `1.5e-7`"},
      {Value(-0.0), "floating point `-0.0`"},
      {Value(std::numeric_limits<double>::infinity()), "floating point `inf`"},
      {Value(-std::numeric_limits<double>::infinity()), "floating point `-inf`"},
      {Value(std::numeric_limits<double>::quiet_NaN()), "floating point `NaN`"},
      {Value(Array{Value(1)}), "sequence"},
      {Value(Array{}), "sequence"},
      {Value(Object{{"a", Value(1)}}), "map"},
      {Value(Object{}), "map"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.description);
    EXPECT_EQ(describe(c.value), c.description);
  }
}

// Inside the quotes: quote and backslash escaped, NUL/tab/CR/LF by letter, every other
// non-printable character and every combining mark as \u{hex}; printable text unchanged.
TEST(Describe, Strings) {
  struct Case {
    std::string_view text;
    std::string_view inside;
  };
  constexpr Case kCases[] = {
      {"", ""},
      {"laptop bag", "laptop bag"},
      {"it's", "it's"},
      {R"(say "hi" \ bye)", R"(say \"hi\" \\ bye)"},
      {std::string_view("\0\t\r\n", 4), R"(\0\t\r\n)"},
      {"\x01\x1B\x7F", R"(\u{1}\u{1b}\u{7f})"},
      {"caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80 \xE2\x82\xAC",
       "caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80 \xE2\x82\xAC"},
      {"\xC2\x85", R"(\u{85})"},                            // NEL, control
      {"\xC2\xA0", R"(\u{a0})"},                            // no-break space
      {"\xE3\x80\x80", R"(\u{3000})"},                      // ideographic space
      {"\xE2\x80\xA8\xE2\x80\xA9", R"(\u{2028}\u{2029})"},  // line, paragraph separators
      {"\xC2\xAD\xE2\x80\x8B\xEF\xBB\xBF", R"(\u{ad}\u{200b}\u{feff})"},  // format
      {"\xEE\x80\x80\xF4\x8F\xBF\xBF", R"(\u{e000}\u{10ffff})"},          // private use
      {"\xCD\xB8", R"(\u{378})"},                                         // unassigned
      {"e\xCC\x81", R"(e\u{301})"},                                       // combining acute accent
      {"\xE2\x9D\xA4\xEF\xB8\x8F", R"(❤\u{fe0f})"},                       // variation selector
      {"a\xE2\x80\x8C"
       "b",
       R"(a\u{200c}b)"},  // zero-width non-joiner
      {"\xE0\xA4\x95\xE0\xA4\xBF",
       "\xE0\xA4\x95\xE0\xA4\xBF"},  // spacing mark: printable, not extending
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.inside);
    // Building the string from the view keeps its length, so the embedded NUL reaches describe.
    EXPECT_EQ(describe(Value(std::string(c.text))), "string \"" + std::string(c.inside) + "\"");
  }
}

// The array holds one element for each kind of wording, with a quote inside the string to show
// that escaping applies to nodes too.
TEST(Describe, TextNodes) {
  const auto tree = parse_text_tree(R"([1, -2, 0.5, "a\"b", {"k": []}, null, true])");
  ASSERT_TRUE(tree.has_value()) << tree.error().text();
  EXPECT_EQ(describe(*tree), "sequence");
  const std::string_view expected[] = {"integer `1`",      "integer `-2`", "floating point `0.5`",
                                       R"(string "a\"b")", "map",          "null",
                                       "boolean `true`"};
  // Stops the test on a wrong count, as the loop indexes the tree's elements by the size of the
  // expected list.
  ASSERT_EQ(tree->elements.size(), std::size(expected));
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    EXPECT_EQ(describe(tree->elements[i]), expected[i]);
  }
  // Element 4 is {"k": []}; its member's value is an empty array, which is still a "sequence".
  EXPECT_EQ(describe(tree->elements[4].members[0].second), "sequence");
}

}  // namespace
}  // namespace json
