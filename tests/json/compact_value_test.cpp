/*
 * Packs values into a CompactValue, takes them out again with value() and compares the result with
 * the source. The cases include values that JSON text can't carry, such as NaN, infinities,
 * malformed UTF-8 and nesting past the parser's limit, so the compact form has to hold them
 * without going through the parser's rules.
 */
#include "json/compact_value.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace json {
namespace {

// The innermost empty array counts as a level, so a depth of 3 gives [[[]]]; 0 and 1 both give [].
Value nested_arrays(int depth) {
  Value value = Array{};
  for (int i = 1; i < depth; ++i) value = Array{std::move(value)};
  return value;
}

TEST(CompactValue, GivesBackTheValueItWasMadeFrom) {
  const struct {
    const char* name;
    Value value;
  } cases[] = {
      {"scalars", Value(nullptr)},
      {"number kinds", Object{{"unsigned", std::uint64_t{18446744073709551615U}},
                              {"negative", std::int64_t{-9223372036854775807 - 1}},
                              {"whole double", 900.0},
                              {"tiny", 5e-324},
                              {"huge", 1.7976931348623157e308}}},
      {"texts", Array{"", "quote \" backslash \\ line\nfeed \x01", "Zürich 東京 😀"}},
      {"key beyond ASCII", Object{{"prix €", 5}, {"", true}}},
      {"empty containers", Object{{"a", Array{}}, {"o", Object{}}}},
      {"malformed UTF-8", Object{{"text", std::string("caf\xC3")}}},
      {"not a number", Array{std::numeric_limits<double>::quiet_NaN()}},
      {"infinities",
       Array{std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()}},
      {"nesting at the reader's limit", nested_arrays(128)},
      {"nesting beyond the reader's limit", nested_arrays(200)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Value back = CompactValue(c.value).value();
    // NaN is unequal to itself, so plain equality would fail even after a perfect round trip. The
    // emptiness and kind checks must come before the element is read as a double.
    if (c.value.is_array() && !c.value.as_array().empty() &&
        c.value.as_array()[0].kind() == Kind::kDouble &&
        std::isnan(c.value.as_array()[0].as_double_exact())) {
      ASSERT_EQ(back.kind(), Kind::kArray);
      ASSERT_EQ(back.as_array().size(), 1U);
      EXPECT_TRUE(std::isnan(back.as_array()[0].as_double_exact()));
    } else {
      EXPECT_EQ(back, c.value);
    }
  }
}

TEST(CompactValue, KeepsTheSignOfZero) {
  // -0.0 == 0.0 holds, so a lost sign shows up only through signbit.
  const Value back = CompactValue(Array{-0.0, 0.0}).value();
  EXPECT_TRUE(std::signbit(back.as_array()[0].as_double_exact()));
  EXPECT_FALSE(std::signbit(back.as_array()[1].as_double_exact()));
}

}  // namespace
}  // namespace json
