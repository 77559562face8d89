#pragma once
// The text of one JSON value that the reader has checked, owned. A reader handed one may take its
// bytes as they are, without checking them again (json::scan_record does); only a check makes one,
// so that holds by type and not by the caller's word.
//
//   std::optional<json::CheckedText> text = json::CheckedText::check(R"({"a":1})");
//   json::CheckedText copy = member.copy_value();  // checked with the message it came in

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace json {

class MemberText;

class CheckedText {
 public:
  // `text` when json::parse accepts it; none otherwise.
  [[nodiscard]] static std::optional<CheckedText> check(std::string text);

  std::string_view text() const noexcept { return text_; }

 private:
  friend class MemberText;  // copies a value that read_object_members checked in place

  explicit CheckedText(std::string text) : text_(std::move(text)) {}

  std::string text_;
};

}  // namespace json
