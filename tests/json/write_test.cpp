/*
 * Checks the JSON writers byte for byte: doubles, strings, wrapping in place and whole values.
 * Fixed tables pin chosen outputs, while seeded random and exhaustive loops test rules that no
 * table could cover. The writers append to a string the caller owns, so the tests start from an
 * empty string or a known prefix. write_string is held to a rule spelled out here and in turn
 * serves as the reference for wrap_as_string.
 */
#include "json/write.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "json/parse.hpp"

namespace json {
namespace {

std::string double_text(double d) {
  std::string out;
  write_double(d, out);
  return out;
}

TEST(WriteDouble, Layouts) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  struct Case {
    double value;
    std::string_view text;
  };
  // The neighbours of each switch point matter most. 9999999999999998.0 is the largest double
  // below 1e16, where doubles lie 2 apart, and is still written out plainly. 1234567890123456.7 is
  // stored as 1234567890123456.75, doubles there being 0.25 apart, and its shortest text ends in
  // .8. JSON has no infinity or NaN, so these become null.
  const Case cases[] = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {1.0, "1.0"},
      {150.0, "150.0"},
      {-2.5, "-2.5"},
      {12.5, "12.5"},
      {0.1, "0.1"},
      {0.3, "0.3"},
      {123.456, "123.456"},
      {0.001234, "0.001234"},
      // Plain decimal from 1e-5 up to, not including, 1e16.
      {1e-5, "0.00001"},
      {1.5e-5, "0.000015"},
      {9.999999999999999e-6, "9.999999999999999e-6"},
      {1e15, "1000000000000000.0"},
      {9007199254740992.0, "9007199254740992.0"},
      {9999999999999998.0, "9999999999999998.0"},
      {1234567890123456.7, "1234567890123456.8"},
      {1e16, "1e16"},
      {1.5e-7, "1.5e-7"},
      {1e-7, "1e-7"},
      {-1e-100, "-1e-100"},
      {1e21, "1e21"},
      {1e100, "1e100"},
      {12345678901234567890.0, "1.2345678901234567e19"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e308"},
      {std::numeric_limits<double>::min(), "2.2250738585072014e-308"},
      {std::numeric_limits<double>::denorm_min(), "5e-324"},
      {kInf, "null"},
      {-kInf, "null"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(double_text(c.value), c.text);
  }
}

// The significant digits of a written double: no sign, point, exponent or padding zeros.
std::string significant_digits(std::string_view text) {
  // "150.0" gives "1500" and then "15", as does "1.5e+02", so texts in different layouts can be
  // compared.
  std::string digits;
  for (char c : text.substr(0, text.find('e'))) {
    if (c >= '0' && c <= '9') digits.push_back(c);
  }
  // For zero no other digit is found: erase with npos empties the string, and the next line
  // computes npos + 1, which is 0, and erases nothing.
  digits.erase(0, digits.find_first_not_of('0'));
  digits.erase(digits.find_last_not_of('0') + 1);
  return digits;
}

// Every finite double reads back bit for bit from its text, which carries exactly the
// digits of the shortest round-trip form.
TEST(WriteDouble, ShortestRoundTrip) {
  std::mt19937_64 random(20240611);
  // Magnitudes run from 1e-8 up to about 1e19, across both switches between plain and exponent
  // layout, at 1e-5 and at 1e16.
  std::uniform_int_distribution<int> decimal_exponent(-8, 18);
  std::uniform_real_distribution<double> mantissa(1.0, 10.0);
  for (int i = 0; i < 200000; ++i) {
    // Half random bit patterns, half magnitudes around the plain-decimal range.
    const double d = i % 2 == 0 ? std::bit_cast<double>(random())
                                : mantissa(random) * std::pow(10.0, decimal_exponent(random));
    // Random bits with all exponent bits set are an infinity or a NaN, which is written as null
    // and leaves no number to read back.
    if (!std::isfinite(d)) continue;
    const std::string text = double_text(d);
    double back = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), back);
    ASSERT_EQ(ec, std::errc()) << text;
    ASSERT_EQ(end, text.data() + text.size()) << text;
    // The bits are compared because == holds between 0.0 and -0.0 and would miss a lost sign.
    ASSERT_EQ(std::bit_cast<std::uint64_t>(back), std::bit_cast<std::uint64_t>(d)) << text;

    char shortest[32];
    // Without a precision, to_chars gives the shortest digits that read back exactly. Its layout
    // differs, as in 1e+16 against 1e16, hence the comparison of digits alone.
    const auto result =
        std::to_chars(shortest, shortest + sizeof shortest, d, std::chars_format::scientific);
    ASSERT_EQ(significant_digits(text), significant_digits({shortest, result.ptr})) << text;
    ASSERT_EQ(text.find('+'), std::string::npos) << text;
    // A point or an exponent keeps the number a double for a reader; a bare 3 would read back as
    // an integer.
    ASSERT_NE(text.find_first_of(".e"), std::string::npos) << text;
  }
}

TEST(WriteString, Escapes) {
  struct Case {
    std::string_view text;
    std::string_view written;
  };
  // The slash and 0x7F need no escape in JSON, and UTF-8 sequences pass through unchanged. The
  // control bytes carry an explicit length of 4 because the leading NUL would otherwise end the
  // view at once.
  constexpr Case kCases[] = {
      {"", R"("")"},
      {"contact_requested", R"("contact_requested")"},
      {"a\tb\"c\xC3\xA9", "\"a\\tb\\\"c\xC3\xA9\""},
      {"\\ / \x7F", "\"\\\\ / \x7F\""},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string_view("\0\x01\x1F\x0B", 4), R"("\u0000\u0001\u001f\u000b")"},
      {"\xE2\x82\xAC\xF0\x9F\x98\x80", "\"\xE2\x82\xAC\xF0\x9F\x98\x80\""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.written);
    std::string out = "prefix";
    write_string(c.text, out);
    EXPECT_EQ(out, "prefix" + std::string(c.written));
  }
}

// Each byte value at each offset of a run longer than a machine word is escaped by the rule.
TEST(WriteString, EveryByteAtEveryOffset) {
  auto expected_escape = [](unsigned char c) -> std::string {
    switch (c) {
      case '"':
        return "\\\"";
      case '\\':
        return "\\\\";
      case 0x08:
        return "\\b";
      case 0x09:
        return "\\t";
      case 0x0A:
        return "\\n";
      case 0x0C:
        return "\\f";
      case 0x0D:
        return "\\r";
      default:
        break;
    }
    if (c < 0x20) {
      constexpr char kHex[] = "0123456789abcdef";
      return std::string("\\u00") + kHex[c >> 4] + kHex[c & 0xF];
    }
    return std::string(1, static_cast<char>(c));
  };
  for (int byte = 0; byte < 256; ++byte) {
    for (std::size_t offset = 0; offset < 20; ++offset) {
      std::string text(20, 'a');
      text[offset] = static_cast<char>(byte);
      std::string expected(1, '"');
      expected.append(offset, 'a');
      expected.append(expected_escape(static_cast<unsigned char>(byte)));
      expected.append(19 - offset, 'a');
      expected.push_back('"');
      std::string out;
      write_string(text, out);
      ASSERT_EQ(out, expected) << "byte " << byte << " at " << offset;
    }
  }
}

// Wrapped, in place or not, a text reads as write_string writes it, whatever the escapes, how many
// there are and where they fall: alone, in runs, at either end, around the blocks the scan reads.
TEST(WrapAsString, AsWrittenByWriteString) {
  std::vector<std::string> texts = {"",
                                    "a",
                                    "\"",
                                    std::string(1, '\0'),
                                    "contact_requested",
                                    "a\tb\"c\xC3\xA9",
                                    std::string(40, '"'),
                                    std::string(17, '\x01')};
  for (int byte = 0; byte < 256; ++byte) {
    for (std::size_t offset = 0; offset < 40; ++offset) {
      std::string text(40, 'a');
      text[offset] = static_cast<char>(byte);
      texts.push_back(std::move(text));
    }
  }
  std::mt19937 random(7);
  // Two plain letters, four bytes that need an escape, then two that pass unchanged. The order
  // matters: the loop further down picks indexes 2 to 5 to get escapes only.
  constexpr std::string_view kBytes("ab\"\\\n\x01\x7F\xC3", 8);
  for (int i = 0; i < 200; ++i) {
    std::string text(random() % 100, ' ');
    for (char& c : text) c = kBytes[random() % kBytes.size()];
    texts.push_back(std::move(text));
  }
  // Hundreds of escapes between plain runs of every length up to three blocks.
  for (int i = 0; i < 20; ++i) {
    std::string text;
    for (int escape = 0; escape < 300; ++escape) {
      text.append(random() % 49, 'a');
      text.push_back(kBytes[2 + random() % 4]);
    }
    texts.push_back(std::move(text));
  }
  for (const std::string& text : texts) {
    std::string expected = "{\"text\":";
    write_string(text, expected);
    expected.append("}");
    // The room at the text's end: none, enough for it unescaped but not for its escapes, and
    // just enough for the result, which is then written in the text's own buffer.
    const std::size_t unescaped_size = std::string_view("{\"text\":").size() + text.size() + 3;
    for (const std::size_t capacity : {text.size(), unescaped_size, expected.size()}) {
      std::string wrapped;
      wrapped.reserve(capacity);
      wrapped = text;
      const char* const buffer = wrapped.data();
      // reserve may give more than was asked, so the room is measured rather than taken from
      // `capacity`.
      const bool has_room = wrapped.capacity() >= expected.size();
      wrap_as_string(wrapped, "{\"text\":", "}");
      ASSERT_EQ(wrapped, expected) << "room for " << capacity;
      if (has_room) {
        ASSERT_EQ(wrapped.data(), buffer) << "room for " << capacity;
      }
    }
  }
}

TEST(WriteCompact, Values) {
  struct Case {
    Value value;
    std::string_view text;
  };
  // Object members come out in byte order whatever order they were given in, so "Z" precedes
  // "amount". A double keeps its ".0" and stays distinct from an integer: 3.0 against -3.
  const Case cases[] = {
      {Value(), "null"},
      {Value(true), "true"},
      {Value(false), "false"},
      {Value(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615"},
      {Value(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808"},
      {Value(-3), "-3"},
      {Value(3.0), "3.0"},
      {Value(1e2), "100.0"},
      {Value(std::numeric_limits<double>::quiet_NaN()), "null"},
      {Value(Array{}), "[]"},
      {Value(Object{}), "{}"},
      {Value(Array{Value(1), Value("a\nb"), Value(Array{Value()}), Value(-0.0)}),
       R"([1,"a\nb",[null],-0.0])"},
      {Value(Object{{"currency", Value("EUR")},
                    {"amount", Value(12.5)},
                    {"Z", Value(Object{{"b", Value(2)}, {"a", Value(1)}})},
                    {"k\"ey", Value(Array{})}}),
       R"({"Z":{"a":1,"b":2},"amount":12.5,"currency":"EUR","k\"ey":[]})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(to_compact(c.value), c.text);
    std::string appended = "[";
    write_compact(c.value, appended);
    EXPECT_EQ(appended.substr(0, 1), "[");
    EXPECT_EQ(appended.substr(1), c.text);
  }
}

// Compact text reads back as the same value, number kinds included.
TEST(WriteCompact, ReadsBack) {
  const Value value(Object{
      {"u", Value(std::numeric_limits<std::uint64_t>::max())},
      {"i", Value(std::numeric_limits<std::int64_t>::min())},
      {"d", Value(Array{Value(3.0), Value(-0.0), Value(1e-7), Value(1e300), Value(0.1)})},
      {"s", Value(std::string("\x01\"\\/\xC3\xA9\n", 7))},
      {"o", Value(Object{{"", Value()}, {"t", Value(true)}})},
  });
  const auto back = parse(to_compact(value));
  ASSERT_TRUE(back.has_value()) << back.error().text();
  EXPECT_EQ(*back, value);
  // The texts are compared too because 0.0 and -0.0 are equal as doubles but are written
  // differently.
  EXPECT_EQ(to_compact(*back), to_compact(value));
}

}  // namespace
}  // namespace json
