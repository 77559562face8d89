// Reading records straight from JSON text: repeated members, positions in every message, and
// the expecting texts of a record of one member; writing a record around one member's text.

#include "json/record.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace {

struct Tag {
  std::string label;
};

struct Item {
  std::string name;
  std::optional<std::int32_t> count;
  std::vector<Tag> tags;
};

}  // namespace

template <>
struct json::Record<Tag> {
  static constexpr std::string_view name = "Tag";
  static constexpr auto members = std::tuple{required("label", &Tag::label)};
};

template <>
struct json::Record<Item> {
  static constexpr std::string_view name = "Item";
  static constexpr auto members =
      std::tuple{required("name", &Item::name), optional("count", &Item::count),
                 with_default("tags", &Item::tags)};
};

namespace {

TEST(ReadText, AcceptsWhatTheValueReaderAccepts) {
  const auto item = json::read_text<Item>(
      R"( {"tags":[["x"]],"other":{"deep":[1,{"a":null}]},"name":"n","count":null} )");
  ASSERT_TRUE(item.has_value()) << item.error();
  EXPECT_EQ(item->name, "n");
  EXPECT_EQ(item->count, std::nullopt);
  ASSERT_EQ(item->tags.size(), 1u);
  EXPECT_EQ(item->tags[0].label, "x");

  const auto positional = json::read_text<Item>(R"(["a"])");
  ASSERT_TRUE(positional.has_value()) << positional.error();
  EXPECT_EQ(positional->name, "a");
}

// Each message ends with the line and column of the last byte the reader had taken: the end of
// the faulty value, the closing quote of a repeated key, the end of the object or array.
TEST(ReadText, RefusalsSayWhereTheReaderStopped) {
  struct Case {
    std::string_view text;
    std::string_view message;
  };
  constexpr Case kCases[] = {
      // A first occurrence holding null still counts.
      {R"({"count":null,"name":"a","count":1})", "duplicate field `count` at line 1 column 32"},
      {R"({"name":"a","name":"b"})", "duplicate field `name` at line 1 column 18"},
      {R"({"count":"x","name":1})", "invalid type: string \"x\", expected i32 at line 1 column 12"},
      {R"({"name":"a","count":2147483648})",
       "invalid value: integer `2147483648`, expected i32 at line 1 column 30"},
      {"{\n \"count\": 1\n}", "missing field `name` at line 3 column 1"},
      {R"({"name":"a","tags":[{"label":"x"},{"label":2}]})",
       "invalid type: integer `2`, expected a string at line 1 column 44"},
      {R"({"name":"a","tags":[{"label":"x"},{}]})", "missing field `label` at line 1 column 36"},
      {"[]", "invalid length 0, expected struct Item with 3 elements at line 1 column 2"},
      {R"(["a",null,[],1])",
       "invalid length 4, expected fewer elements in array at line 1 column 15"},
      {R"({"tags":[["x","y"]]})",
       "invalid length 2, expected fewer elements in array at line 1 column 18"},
      {R"({"name":"a",)", "EOF while parsing a value at line 1 column 12"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    const auto item = json::read_text<Item>(c.text);
    ASSERT_FALSE(item.has_value());
    EXPECT_EQ(item.error(), c.message);
  }
}

TEST(RecordTexts, OneMemberIsOneElement) {
  EXPECT_EQ(json::expecting_text<Tag>(), "struct Tag");
  EXPECT_EQ(json::positional_text<Tag>(), "struct Tag with 1 element");
  EXPECT_EQ(json::positional_text<Item>(), "struct Item with 3 elements");
  const auto empty = json::read<Tag>(json::Value(json::Array{}));
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error(), "invalid length 0, expected struct Tag with 1 element");
}

}  // namespace
