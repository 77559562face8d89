/*
 * Checks that exact_compact_text gives a text only if parse turns it back into the same value, and
 * nullopt otherwise. The first tests do this for plain values, including the sign of zero and the
 * inputs that must give nothing. The last one compares two routes for a record:
 * exact_compact_text_of writes it directly, while to_value followed by exact_compact_text goes
 * through a tree, and both must agree on whether a text exists and what it means.
 */
#include "json/exact_compact_text.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "json/parse.hpp"
#include "json/record.hpp"

namespace {

// A record with members of every kind that can hold a value of its own.
struct Entry {
  std::string title;
  // A double member can hold NaN, which leaves the whole record without an exact text.
  double amount = 0;
  std::optional<json::Value> extra;
  // Embedded values bring their own nesting and strings, so the depth and UTF-8 rules must reach
  // inside them.
  std::vector<json::Value> notes;
};

}  // namespace

// The specialization has to be declared before the tests below use Entry as a record, or the
// primary template would be chosen.
template <>
struct json::Record<Entry> {
  static constexpr std::string_view name = "Entry";
  static constexpr auto members =
      std::tuple{required("title", &Entry::title), required("amount", &Entry::amount),
                 optional("extra", &Entry::extra), with_default("notes", &Entry::notes)};
};

namespace json {
namespace {

// Counts the innermost empty array as a level, so 128 is exactly the depth parse still reads.
Value nested_arrays(int depth) {
  Value value = Array{};
  for (int i = 1; i < depth; ++i) value = Array{std::move(value)};
  return value;
}

TEST(ExactCompactText, ReadsBackAsTheValueItWasMadeFrom) {
  const struct {
    const char* name;
    Value value;
  } cases[] = {
      {"null", Value(nullptr)},
      {"number kinds", Object{{"unsigned", std::uint64_t{18446744073709551615U}},
                              {"negative", std::int64_t{-9223372036854775807 - 1}},
                              {"whole double", 900.0},
                              {"tiny", 5e-324},
                              {"huge", 1.7976931348623157e308}}},
      {"texts", Array{"", "quote \" backslash \\ line\nfeed \x01", "Zürich 東京 😀"}},
      {"key beyond ASCII", Object{{"prix €", 5}, {"", true}}},
      {"empty containers", Object{{"a", Array{}}, {"o", Object{}}}},
      {"nesting at the reader's limit", nested_arrays(128)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<std::string> text = exact_compact_text(c.value);
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(parse(*text), c.value);
  }
}

TEST(ExactCompactText, KeepsTheSignOfZero) {
  // Equality treats both zeros as the same, so the signs are checked one by one after reading
  // back.
  const std::optional<std::string> text = exact_compact_text(Array{-0.0, 0.0});
  ASSERT_TRUE(text.has_value());
  const Value back = *parse(*text);
  EXPECT_TRUE(std::signbit(back.as_array()[0].as_double_exact()));
  EXPECT_FALSE(std::signbit(back.as_array()[1].as_double_exact()));
}

TEST(ExactCompactText, NoneForValuesWhoseTextWouldReadBackOtherwise) {
  // JSON has no spelling for NaN or infinity, 129 levels are one more than parse reads, and \xC3
  // without its continuation byte is refused as a string or key. Each case must give nothing
  // instead of a text with a replacement in it.
  const struct {
    const char* name;
    Value value;
  } cases[] = {
      {"not a number", Array{std::numeric_limits<double>::quiet_NaN()}},
      {"infinity", Object{{"amount", std::numeric_limits<double>::infinity()}}},
      {"nesting beyond the reader's limit", nested_arrays(129)},
      {"malformed UTF-8", Object{{"text", std::string("caf\xC3")}}},
      {"malformed UTF-8 in a key", Object{{std::string("\xFF"), 1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(exact_compact_text(c.value), std::nullopt);
  }
}

// The record's own text stands in for the text of its value tree exactly when that one would:
// same value read back, and none where the tree's text would not read back as the tree.
TEST(ExactCompactText, OfARecordReadsBackAsTheRecordsValue) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const struct {
    const char* name;
    Entry entry;
  } cases[] = {
      {"plain", {.title = "a \"b\"", .amount = 899.5, .extra = Object{{"z", 1}, {"a", Array{}}}}},
      {"no embedded value", {.title = "t", .amount = -0.0, .extra = std::nullopt}},
      {"a member number that is not finite", {.title = "t", .amount = nan}},
      {"text beyond ASCII", {.title = "Zürich 東京", .notes = {Value("€")}}},
      {"malformed UTF-8 in a member", {.title = std::string("caf\xC3")}},
      {"malformed UTF-8 in an embedded value",
       {.title = "t", .notes = {Value(std::string("caf\xC3"))}}},
      {"embedded number that is not finite", {.title = "t", .extra = Array{nan}}},
      {"nesting at the reader's limit", {.title = "t", .extra = nested_arrays(127)}},
      {"nesting beyond the reader's limit", {.title = "t", .extra = nested_arrays(128)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Value tree = to_value(c.entry);
    const std::optional<std::string> text = exact_compact_text_of(c.entry);
    // The record's own object is one level: 127 arrays in "extra" make 128 and still have a text,
    // 128 make 129 and have none. For cases without a text this agreement is the whole check,
    // which also keeps a tree holding NaN out of the equality below.
    ASSERT_EQ(text.has_value(), exact_compact_text(tree).has_value());
    if (text) {
      EXPECT_EQ(parse(*text), tree);
    }
  }
}

}  // namespace
}  // namespace json
