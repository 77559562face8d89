#pragma once
// The JSON text reader: RFC 8259 text in, a Value (or a tree that keeps text order and
// positions) or a message with the line and column where reading stopped out.

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/checked_text.hpp"
#include "json/value.hpp"

namespace json {

// Arrays and objects nested deeper than this are refused.
inline constexpr std::size_t kMaxDepth = 128;

// Line from 1; column is the 1-based byte column of the last byte consumed on that line,
// 0 when none was (an empty document, or just after a line feed).
struct Position {
  std::size_t line = 1;
  std::size_t column = 0;

  friend bool operator==(const Position&, const Position&) = default;
};

struct [[nodiscard]] ParseError {
  std::string message;
  Position position;

  // "<message> at line <L> column <C>".
  std::string text() const;
};

// Numbers without fraction or exponent that fit in 64 bits are integers, all others doubles
// (correctly rounded; a number beyond the double range is refused). Objects keep the last
// occurrence of a repeated key.
[[nodiscard]] std::expected<Value, ParseError> parse(std::string_view text);

// A member of an object whose value is left unread: its key, read, and its value's text without
// the blanks around it, a view into the text read. Only read_object_members makes one, so the
// value's text is always one that parse accepts.
class MemberText {
 public:
  const std::string& key() const noexcept { return key_; }
  std::string_view value() const noexcept { return value_; }
  // The value's text, owned, for a reader that outlives the text read.
  CheckedText copy_value() const { return CheckedText(std::string(value_)); }

 private:
  friend struct MemberNoting;  // the reader's, in parse.cpp

  MemberText(std::string key, std::string_view value) : key_(std::move(key)), value_(value) {}

  std::string key_;
  std::string_view value_;
};

// The members of an object in text order, repeated keys included, and those of the object that
// is the value of its last member named `inner_key` (an empty inner key names none).
struct ObjectMembers {
  std::vector<MemberText> members;
  std::vector<MemberText> inner_members;  // empty when that value is no object, or absent
};

// Checks `text` by the rules of parse, building nothing, and gives the members of the object it
// holds; none when it is not JSON or not an object. A reader that needs a few members of a large
// message, one level down at most, reads only those, in one pass.
[[nodiscard]] std::optional<ObjectMembers> read_object_members(std::string_view text,
                                                               std::string_view inner_key = {});

// The length of the JSON value at the start of `text`, the blanks before it included, checked by
// the rules of parse and building nothing; none when the text does not start with one.
[[nodiscard]] std::optional<std::size_t> value_length(std::string_view text);

// One node of a document read with parse_text_tree.
struct TextNode {
  // Declared here and defaulted in the .cpp: a member holding pair<string, TextNode> needs
  // the type complete before its special members can be defined (clang checks at once).
  TextNode();
  TextNode(const TextNode&);
  TextNode(TextNode&&) noexcept;
  TextNode& operator=(const TextNode&);
  TextNode& operator=(TextNode&&) noexcept;
  ~TextNode();

  Kind kind = Kind::kNull;
  Value scalar;                                           // null, boolean, number, string
  std::vector<TextNode> elements;                         // array
  std::vector<std::pair<std::string, TextNode>> members;  // object, text order, repeats kept
  std::vector<Position> key_ends;                         // per member: the key's closing quote
  Position end;                                           // the node's last byte
};

// Same rules as parse, but objects keep their members in text order with repeated keys, and
// every node knows where it ends, for readers that report positions.
[[nodiscard]] std::expected<TextNode, ParseError> parse_text_tree(std::string_view text);

// The value of a tree: objects keep the last occurrence of each key, sorted by key.
Value to_value(TextNode node);

}  // namespace json
