/*
 * Tests the JSON readers against each other over shared tables of documents. An accepted text goes
 * through parse, parse_text_tree, read_object_members and CheckedText::check, and the results must
 * describe the same value. A refused text must fail in all of them, with the same message and
 * position from the two readers that report one. Further tests cover number kinds and rounding,
 * byte handling inside strings, the nesting limit and the positions kept in the text tree.
 */
#include "json/parse.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/checked_text.hpp"
#include "json/write.hpp"

namespace json {
namespace {

// `text` as the value of the one member of an object, which read_object_members checks without
// building it.
std::string as_member(std::string_view text) { return R"({"k":)" + std::string(text) + "}"; }

// Numbers keep their kind: integers when written without fraction or exponent and within
// 64 bits, doubles (correctly rounded) otherwise.
TEST(Parse, NumberKinds) {
  struct Case {
    std::string_view text;
    Value expected;
  };
  // 18446744073709551616 is one above the largest unsigned 64-bit integer, so it becomes a double,
  // and so does -9223372036854775809, one below the signed minimum. "-0" is a double because an
  // integer can't hold the sign. 9007199254740993 is exact as an integer, but with ".0" it lies
  // halfway between the doubles ending in 992 and 994 and goes to the even one, 992. The row with
  // the 21-digit exponent checks that an exponent too large for 64 bits still gives zero.
  const Case cases[] = {
      {"0", Value(std::uint64_t{0})},
      {"7", Value(std::uint64_t{7})},
      {"18446744073709551615", Value(std::numeric_limits<std::uint64_t>::max())},
      {"18446744073709551616", Value(18446744073709551616.0)},
      {"99999999999999999999", Value(1e20)},
      {"123456789012345678901234567890", Value(1.2345678901234568e29)},
      {"-1", Value(std::int64_t{-1})},
      {"-9223372036854775808", Value(std::numeric_limits<std::int64_t>::min())},
      {"-9223372036854775809", Value(-9223372036854775808.0)},
      {"-0", Value(-0.0)},
      {"-0.0", Value(-0.0)},
      {"0.0", Value(0.0)},
      {"3.0", Value(3.0)},
      {"1e2", Value(100.0)},
      {"1E2", Value(100.0)},
      {"1e+2", Value(100.0)},
      {"25e-1", Value(2.5)},
      {"0.1", Value(0.1)},
      {"9007199254740993", Value(std::uint64_t{9007199254740993})},
      // Halfway cases round to even; one more digit tips them.
      {"9007199254740993.0", Value(9007199254740992.0)},
      {"1.00000000000000011102230246251565404236316680908203125", Value(1.0)},
      {"1.00000000000000011102230246251565404236316680908203126", Value(std::nextafter(1.0, 2.0))},
      {"1.7976931348623157e308", Value(std::numeric_limits<double>::max())},
      {"2.2250738585072011e-308", Value(2.2250738585072011e-308)},
      {"5e-324", Value(std::numeric_limits<double>::denorm_min())},
      // Underflow reads as a zero of the same sign.
      {"1e-400", Value(0.0)},
      {"-1e-400", Value(-0.0)},
      {"0.000001e-999999999999999999999", Value(0.0)},
      {"0e999999999999", Value(0.0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto parsed = parse(c.text);
    ASSERT_TRUE(parsed.has_value()) << parsed.error().text();
    // The kind must match before the double is read below, and a mismatch such as 3 for 3.0 is
    // reported as such.
    ASSERT_EQ(parsed->kind(), c.expected.kind());
    if (c.expected.kind() == Kind::kDouble) {
      // Comparing bits tells -0.0 from 0.0, which == does not, and catches a result that is off by
      // a single rounding step.
      EXPECT_EQ(std::bit_cast<std::uint64_t>(parsed->as_double_exact()),
                std::bit_cast<std::uint64_t>(c.expected.as_double_exact()))
          << parsed->as_double_exact();
    } else {
      EXPECT_EQ(*parsed, c.expected);
    }
  }
}

// Accepted documents, written back compactly: objects sorted with the last repeat kept,
// escapes decoded, blanks around and between tokens dropped.
TEST(Parse, AcceptedDocuments) {
  struct Case {
    std::string_view text;
    std::string_view compact;
  };
  constexpr Case kCases[] = {
      {"null", "null"},
      {" \t\r\n true \n", "true"},
      {"false", "false"},
      {"[]", "[]"},
      {"{}", "{}"},
      {"\"\"", "\"\""},
      {"[ 1 , -2 , 3.5 , \"x\" , [ ] , { } ]", "[1,-2,3.5,\"x\",[],{}]"},
      {R"({"b":1,"a":[true,false,null],"c":{"z":"x","y":-2.5}})",
       R"({"a":[true,false,null],"b":1,"c":{"y":-2.5,"z":"x"}})"},
      {R"({"a":1,"b":2,"a":{"c":3}})", R"({"a":{"c":3},"b":2})"},
      {R"({"":0,"A":1,"a":2,"é":3})", R"({"":0,"A":1,"a":2,"é":3})"},
      {R"("\"\\\/\b\f\n\r\t")", R"("\"\\/\b\f\n\r\t")"},
      {R"("\u0041\u00e9\u00C9\u20AC\ud83d\ude00\u0000\u001F")",
       "\"A\xC3\xA9\xC3\x89\xE2\x82\xAC\xF0\x9F\x98\x80\\u0000\\u001f\""},
      {"\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \x7F\"",
       "\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \x7F\""},
      {"\"a long string without escapes, longer than one word\"",
       "\"a long string without escapes, longer than one word\""},
      {R"("a long string\nwith\tescapes \"between\" runs of plain text")",
       R"("a long string\nwith\tescapes \"between\" runs of plain text")"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    const auto parsed = parse(c.text);
    ASSERT_TRUE(parsed.has_value()) << parsed.error().text();
    EXPECT_EQ(to_compact(*parsed), c.compact);
    const auto tree = parse_text_tree(c.text);
    ASSERT_TRUE(tree.has_value()) << tree.error().text();
    // The tree still holds repeated keys; converting it must settle them the way parse does.
    EXPECT_EQ(to_value(*tree), *parsed);

    // Read as a member, the text comes back as it stands, without its blanks.
    const std::string object = as_member(c.text);
    const auto around = read_object_members(object);
    ASSERT_TRUE(around.has_value());
    ASSERT_EQ(around->members.size(), 1U);
    EXPECT_EQ(around->members[0].key(), "k");
    // The member's text has to be a complete document by itself, so that a caller can parse it
    // later.
    EXPECT_EQ(parse(around->members[0].value()), *parsed);
    const std::string_view value = around->members[0].value();
    EXPECT_EQ(around->members[0].copy_value().text(), value);
    // What parse accepts, a check accepts as it stands, blanks included.
    const std::optional<CheckedText> checked = CheckedText::check(std::string(c.text));
    // Needed before the text is read through the optional.
    ASSERT_TRUE(checked.has_value());
    EXPECT_EQ(checked->text(), c.text);
    constexpr std::string_view kBlanks = " \t\r\n";
    // Calling front() or back() on an empty view is undefined, so emptiness is ruled out first.
    ASSERT_FALSE(value.empty());
    EXPECT_EQ(kBlanks.find(value.front()), std::string_view::npos);
    EXPECT_EQ(kBlanks.find(value.back()), std::string_view::npos);
    // An object's members come in text order, repeats kept, as the tree has them.
    const auto members = read_object_members(c.text);
    // A valid document that is not an object, such as [], also gives no members, so an empty
    // optional alone does not mean malformed text.
    ASSERT_EQ(members.has_value(), parsed->is_object());
    if (!members) continue;
    // The tree is the reference here, since the parsed object has dropped repeats:
    // {"a":1,"b":2,"a":{"c":3}} has three members in the text but two in the value.
    ASSERT_EQ(members->members.size(), tree->members.size());
    for (std::size_t i = 0; i < members->members.size(); ++i) {
      EXPECT_EQ(members->members[i].key(), tree->members[i].first);
      EXPECT_EQ(parse(members->members[i].value()), to_value(tree->members[i].second));
    }
  }
}

// The inner members are those of the last member with the inner key whose value is an object,
// one level down only.
TEST(ReadObjectMembers, InnerMembersComeFromTheLastInnerObject) {
  struct Case {
    std::string_view text;
    std::vector<std::string> inner_keys;
  };
  const Case cases[] = {
      {R"({"a":1,"p":{"x":1,"y":[{"z":2}],"w":{"v":3}},"b":2})", {"x", "y", "w"}},
      {R"({"p":{"x":1},"p":null})", {}},
      {R"({"p":null,"p":{"y":2}})", {"y"}},
      {R"({"p":{"x":1},"p":{}})", {}},
      {R"({"p":[{"x":1}]})", {}},
      {R"({"q":{"p":{"x":1}}})", {}},
      {R"({"\u0070":{"x":1}})", {"x"}},
      {R"({"p":{"x":1,"x":2}})", {"x", "x"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto read = read_object_members(c.text, "p");
    ASSERT_TRUE(read.has_value());
    // An empty list is the result both for an empty inner object and for a last "p" that is not an
    // object.
    std::vector<std::string> keys;
    for (const MemberText& member : read->inner_members) keys.push_back(member.key());
    EXPECT_EQ(keys, c.inner_keys);
  }
  const auto read = read_object_members(R"({"p":{"x":[1, 2] ,"y":"t"}})", "p");
  ASSERT_TRUE(read.has_value());
  ASSERT_EQ(read->inner_members.size(), 2U);
  // The blank inside the array belongs to the value; the one before the comma does not.
  EXPECT_EQ(read->inner_members[0].value(), "[1, 2]");
  EXPECT_EQ(read->inner_members[1].value(), R"("t")");
  // The inner object is complete, but the outer one lacks its closing brace, so nothing is
  // returned at all.
  EXPECT_TRUE(read_object_members(R"({"p":{"x":1})", "p") == std::nullopt);
}

struct Refusal {
  // A view, not a copy: a caller that builds its text in a local string must keep that string
  // alive until expect_refused returns.
  std::string_view text;
  // The message alone; text() on the error adds " at line L column C" to it.
  std::string_view message;
  std::size_t line;
  // Counts bytes, not characters. In "é" x, quotes included, the letter takes two bytes, so the x
  // stands at column 6.
  std::size_t column;
};

// Runs one text through all the readers. A new case must be faulty inside an object as well as
// alone: 1,"b":2 is refused by parse for its trailing characters, yet as a member it would form
// the valid object {"k":1,"b":2} and fail the check below.
void expect_refused(const Refusal& c) {
  SCOPED_TRACE(testing::Message() << "text: " << c.text);
  const auto parsed = parse(c.text);
  ASSERT_FALSE(parsed.has_value());
  EXPECT_EQ(parsed.error().message, c.message);
  EXPECT_EQ(parsed.error().position, (Position{c.line, c.column}))
      << parsed.error().position.line << ":" << parsed.error().position.column;
  const auto tree = parse_text_tree(c.text);
  ASSERT_FALSE(tree.has_value());
  // Equal texts mean that both message and position agree, so the tree needs no separate
  // comparison.
  EXPECT_EQ(tree.error().text(), parsed.error().text());
  // What parse refuses, a reading that builds nothing refuses too, alone or as a member.
  EXPECT_FALSE(read_object_members(c.text).has_value());
  EXPECT_FALSE(read_object_members(as_member(c.text)).has_value());
  EXPECT_FALSE(CheckedText::check(std::string(c.text)).has_value());
}

// Every refusal with its message and the position of the last byte read (column 0: none on
// that line yet).
TEST(Parse, Refusals) {
  constexpr Refusal kCases[] = {
      {"", "EOF while parsing a value", 1, 0},
      {"   ", "EOF while parsing a value", 1, 3},
      {"\n", "EOF while parsing a value", 2, 0},
      {"x", "expected value", 1, 1},
      {"]", "expected value", 1, 1},
      {"+1", "expected value", 1, 1},
      {".5", "expected value", 1, 1},
      {"\xEF\xBB\xBF{}", "expected value", 1, 1},
      {"nul", "EOF while parsing a value", 1, 3},
      {"nulx", "expected ident", 1, 4},
      {"tru e", "expected ident", 1, 4},
      {"1 2", "trailing characters", 1, 3},
      {"[1]x", "trailing characters", 1, 4},
      {"{} {}", "trailing characters", 1, 4},
      // Arrays.
      {"[", "EOF while parsing a list", 1, 1},
      {"[1", "EOF while parsing a list", 1, 2},
      {"[1,", "EOF while parsing a value", 1, 3},
      {"[1 2]", "expected `,` or `]`", 1, 4},
      {"[1,]", "trailing comma", 1, 4},
      {"[,1]", "expected value", 1, 2},
      // Objects.
      {"{", "EOF while parsing an object", 1, 1},
      {R"({"a")", "EOF while parsing an object", 1, 4},
      {R"({"a" 1})", "expected `:`", 1, 6},
      {R"({"a":)", "EOF while parsing a value", 1, 5},
      {R"({"a":})", "expected value", 1, 6},
      {R"({"a":1)", "EOF while parsing an object", 1, 6},
      {R"({"a":1,)", "EOF while parsing a value", 1, 7},
      {R"({"a":1,})", "trailing comma", 1, 8},
      {R"({"a":1 "b":2})", "expected `,` or `}`", 1, 8},
      {"{1:2}", "key must be a string", 1, 2},
      {"{,}", "key must be a string", 1, 2},
      {R"({"a":1,2:3})", "key must be a string", 1, 8},
      // Numbers.
      {"-", "EOF while parsing a value", 1, 1},
      {"-x", "invalid number", 1, 2},
      {"01", "invalid number", 1, 2},
      {"-01", "invalid number", 1, 3},
      {"1.", "EOF while parsing a value", 1, 2},
      {"1.e3", "invalid number", 1, 3},
      {"1e", "EOF while parsing a value", 1, 2},
      {"1e+", "EOF while parsing a value", 1, 3},
      {"1ex", "invalid number", 1, 3},
      {"1e400", "number out of range", 1, 5},
      {"-1e400", "number out of range", 1, 6},
      {"[1.8e308]", "number out of range", 1, 8},
      {"123456789e999999999999999999", "number out of range", 1, 28},
      // Strings.
      {R"("abc)", "EOF while parsing a string", 1, 4},
      {R"("\)", "EOF while parsing a string", 1, 2},
      {R"("\x")", "invalid escape", 1, 3},
      {R"("\U0041")", "invalid escape", 1, 3},
      {R"("\u12")", "invalid escape", 1, 6},
      {R"("\u12)", "EOF while parsing a string", 1, 5},
      {R"("\ud800")", "lone leading surrogate in hex escape", 1, 8},
      {R"("\ud800\n")", "lone leading surrogate in hex escape", 1, 9},
      {R"("\ud800\u0041")", "lone leading surrogate in hex escape", 1, 13},
      {R"("\ud800\ud800")", "lone leading surrogate in hex escape", 1, 13},
      {R"("\udc00")", "lone trailing surrogate in hex escape", 1, 7},
      {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string", 1, 3},
      {"\"a\nb\"", "control character (\\u0000-\\u001F) found while parsing a string", 2, 0},
      {std::string_view("\"\0\"", 3),
       "control character (\\u0000-\\u001F) found while parsing a string", 1, 2},
      // Invalid UTF-8: stray continuation, overlong forms, encoded surrogate, beyond U+10FFFF,
      // truncated sequences.
      {"\"\x80\"", "invalid UTF-8 in string", 1, 2},
      {"\"\xC0\xAF\"", "invalid UTF-8 in string", 1, 2},
      {"\"\xE0\x80\xAF\"", "invalid UTF-8 in string", 1, 3},
      {"\"\xED\xA0\x80\"", "invalid UTF-8 in string", 1, 3},
      {"\"\xF0\x8F\xBF\xBF\"", "invalid UTF-8 in string", 1, 3},
      {"\"\xF4\x90\x80\x80\"", "invalid UTF-8 in string", 1, 3},
      {"\"\xF5\x80\x80\x80\"", "invalid UTF-8 in string", 1, 2},
      {"\"\xFF\"", "invalid UTF-8 in string", 1, 2},
      {"\"\xE2\x82\"", "invalid UTF-8 in string", 1, 4},
      {"\"\xE2\x82", "invalid UTF-8 in string", 1, 3},
      {"\"long enough plain run \xC3\x28 to reach the word scan\"", "invalid UTF-8 in string", 1,
       25},
      // Lines are counted by line feeds only; columns in bytes.
      {"[\n  1,\n  x]", "expected value", 3, 3},
      {"{\r\n\"a\":}", "expected value", 2, 5},
      {"[1,\n", "EOF while parsing a value", 2, 0},
      {"\"\xC3\xA9\" x", "trailing characters", 1, 6},
  };
  for (const Refusal& c : kCases) expect_refused(c);
}

// A string is read in blocks of bytes; each byte value at each offset of a string longer than
// two blocks is taken as it is, or refused, by the byte's own rule.
TEST(Parse, EveryByteAtEveryOffsetOfAString) {
  for (int byte = 0; byte < 256; ++byte) {
    const auto c = static_cast<unsigned char>(byte);
    // Bytes from 0x80 up are refused because a single one between ASCII characters is not valid
    // UTF-8. A quote ends the string early and leaves trailing characters. A backslash forms the
    // invalid escape \a or, in the last place, escapes the closing quote so that the string has no
    // end. 0x7F counts as plain.
    const bool plain = c >= 0x20 && c < 0x80 && c != '"' && c != '\\';
    // Moving the byte through all 40 places covers the first byte, the edges between blocks and
    // the remainder after the last full block.
    for (std::size_t offset = 0; offset < 40; ++offset) {
      std::string text(40, 'a');
      text[offset] = static_cast<char>(byte);
      const auto read = parse("\"" + text + "\"");
      // The reader that skips over values must apply the same byte rules as the one that builds
      // them.
      ASSERT_EQ(read_object_members(as_member("\"" + text + "\"")).has_value(), plain)
          << "byte " << byte << " at " << offset;
      if (plain) {
        ASSERT_TRUE(read.has_value()) << "byte " << byte << " at " << offset;
        ASSERT_EQ(read->as_string(), text) << "byte " << byte << " at " << offset;
      } else {
        ASSERT_FALSE(read.has_value()) << "byte " << byte << " at " << offset;
      }
    }
  }
}

TEST(Parse, ErrorText) {
  // Two blanks precede the bracket on the third line, hence column 3.
  const auto parsed = parse("[1,\n  2,\n  ]");
  ASSERT_FALSE(parsed.has_value());
  EXPECT_EQ(parsed.error().text(), "trailing comma at line 3 column 3");
}

// `depth` levels, cycling through the given openers; the innermost value is 1.
std::string nested(std::size_t depth, const std::vector<std::string_view>& opens) {
  std::string text;
  std::string closes;
  for (std::size_t i = 0; i < depth; ++i) {
    // The openers are used in turn, so the list must not be empty, or the remainder would divide
    // by zero.
    const std::string_view open = opens[i % opens.size()];
    text.append(open);
    // The level opened last closes first, so each closer goes to the front. Depth 3 with "[" and
    // {"key": gives [{"key":[1]}].
    closes.insert(closes.begin(), open == "[" ? ']' : '}');
  }
  return text + "1" + closes;
}

// Up to 128 nested arrays and objects are read; the next one is refused where it opens.
TEST(Parse, DepthLimit) {
  // Arrays alone, objects alone and a mix of both, since the two kinds share one depth count.
  const std::vector<std::string_view> kShapes[] = {{"["}, {"{\"a\":"}, {"[", "{\"key\":"}};
  for (const auto& opens : kShapes) {
    SCOPED_TRACE(opens.back());
    EXPECT_TRUE(parse(nested(kMaxDepth, opens)).has_value());
    EXPECT_TRUE(parse_text_tree(nested(kMaxDepth, opens)).has_value());
    const std::string too_deep = nested(kMaxDepth + 1, opens);
    // The openers contain no "1", so its index in the deepest accepted text equals the length of
    // all its openers. One more opener would start at that index, and adding 1 turns it into a
    // column: with {"a": it is 128 * 5 + 1 = 641.
    const std::size_t last_open = nested(kMaxDepth, opens).find('1');
    expect_refused({too_deep, "recursion limit exceeded", 1, last_open + 1});
  }
}

TEST(Parse, VeryDeepInputIsRefusedWithoutExhaustingTheStack) {
  for (std::string_view open : {"[", "{\"a\":"}) {
    std::string deep;
    // Nothing is ever closed, so a reader that went on to the end would report a missing value.
    // The expected message shows that it stopped at the first opener past the limit.
    for (int i = 0; i < 100000; ++i) deep.append(open);
    expect_refused({deep, "recursion limit exceeded", 1, kMaxDepth * open.size() + 1});
  }
}

// The text tree keeps members in text order with repeats, and where each key and node ends.
TEST(ParseTextTree, OrderRepeatsAndPositions) {
  const auto tree = parse_text_tree("{\"b\": 1,\n \"a\": [true, \"x\"],\n \"b\": null}");
  ASSERT_TRUE(tree.has_value()) << tree.error().text();
  ASSERT_EQ(tree->kind, Kind::kObject);
  // An end is the position of the node's last byte, here the closing brace itself, not the place
  // after it.
  EXPECT_EQ(tree->end, (Position{3, 11}));
  ASSERT_EQ(tree->members.size(), 3u);
  EXPECT_EQ(tree->members[0].first, "b");
  EXPECT_EQ(tree->members[1].first, "a");
  EXPECT_EQ(tree->members[2].first, "b");
  // Runs parallel to members, one entry for each key, repeats included. Column 4 is the closing
  // quote: on the first line the brace comes before the key, on the others a blank does.
  EXPECT_EQ(tree->key_ends, (std::vector<Position>{{1, 4}, {2, 4}, {3, 4}}));

  const TextNode& one = tree->members[0].second;
  // An integer without a minus sign gets the unsigned kind, even where it would fit a signed one.
  EXPECT_EQ(one.kind, Kind::kUnsigned);
  EXPECT_EQ(one.scalar, Value(1));
  EXPECT_EQ(one.end, (Position{1, 7}));

  const TextNode& array = tree->members[1].second;
  ASSERT_EQ(array.kind, Kind::kArray);
  EXPECT_EQ(array.end, (Position{2, 17}));
  // Checked first because the lines below index both elements.
  ASSERT_EQ(array.elements.size(), 2u);
  EXPECT_EQ(array.elements[0].scalar, Value(true));
  EXPECT_EQ(array.elements[0].end, (Position{2, 11}));
  EXPECT_EQ(array.elements[1].scalar, Value("x"));
  // The end of a string is its closing quote, so "x" ends at column 16, one before the bracket.
  EXPECT_EQ(array.elements[1].end, (Position{2, 16}));

  EXPECT_EQ(tree->members[2].second.kind, Kind::kNull);
  EXPECT_EQ(tree->members[2].second.end, (Position{3, 10}));

  // Converting to a value drops the order and repeats kept above: the later "b" wins with null
  // over 1, and "a" moves to the front.
  EXPECT_EQ(to_compact(to_value(*tree)), R"({"a":[true,"x"],"b":null})");
}

}  // namespace
}  // namespace json
