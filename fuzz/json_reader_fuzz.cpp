// The JSON reader in its three forms: the value and the tree accept the same texts and fail with
// the same message at the same place, and the reading that builds nothing but an object's
// members accepts exactly the objects among them, with members that read as the tree's; what
// they read writes back to text that reads as the same value, and the writing is stable.

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include "fuzz_support.hpp"
#include "json/checked_text.hpp"
#include "json/parse.hpp"
#include "json/write.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  auto value = json::parse(text);
  auto tree = json::parse_text_tree(text);
  fuzz::require(value.has_value() == tree.has_value(), "both forms accept the same texts");
  fuzz::require(json::CheckedText::check(std::string(text)).has_value() == value.has_value(),
                "a check accepts the texts parse accepts");
  const auto members = json::read_object_members(text);
  fuzz::require(members.has_value() == (value.has_value() && value->is_object()),
                "the members of exactly the objects are read");
  if (members) {
    const auto& read = members->members;
    fuzz::require(read.size() == tree->members.size(), "every member is read, repeats too");
    for (std::size_t i = 0; i < read.size(); ++i) {
      const auto member = json::parse(read[i].value());
      fuzz::require(read[i].key() == tree->members[i].first && member.has_value() &&
                        *member == json::to_value(tree->members[i].second),
                    "a member reads as the tree's");
    }
    // One level down: the members of the last member with the first member's key (an empty
    // inner key names none).
    if (!read.empty() && !read.front().key().empty()) {
      const auto inner = json::read_object_members(text, read.front().key());
      const json::TextNode* last = nullptr;
      for (const auto& [key, node] : tree->members) {
        if (key == read.front().key()) last = &node;
      }
      const std::size_t expected =
          last->kind == json::Kind::kObject ? last->members.size() : std::size_t{0};
      fuzz::require(inner.has_value() && inner->inner_members.size() == expected,
                    "the inner members are the last inner object's");
      for (std::size_t i = 0; i < expected; ++i) {
        fuzz::require(inner->inner_members[i].key() == last->members[i].first,
                      "an inner member comes in text order");
      }
    }
  }
  if (!value) {
    fuzz::require(value.error().message == tree.error().message, "both forms fail alike");
    fuzz::require(value.error().position == tree.error().position, "both fail at one place");
    fuzz::require(!value.error().message.empty() && value.error().position.line >= 1,
                  "a failure says what and where");
    return 0;
  }
  fuzz::require(json::to_value(std::move(*tree)) == *value, "the tree holds the value");

  const std::string compact = json::to_compact(*value);
  fuzz::require(compact.find('\n') == std::string::npos, "compact text is one line");
  const auto again = json::parse(compact);
  fuzz::require(again.has_value() && *again == *value, "compact text reads back as the value");
  fuzz::require(json::to_compact(*again) == compact, "writing is stable");

  const auto scrambled = json::parse(fuzz::scrambled_text(*value));
  fuzz::require(scrambled.has_value() && *scrambled == *value,
                "member order and white space change nothing");
  return 0;
}
