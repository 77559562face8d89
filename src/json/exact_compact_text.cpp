/*
 * Decides whether a value survives being written as compact text and read again, and hands out
 * that text only if so. One walk over the tree sorts the value into certain, impossible or
 * doubtful, and only the doubtful case pays for a parse and a comparison.
 */
#include "json/exact_compact_text.hpp"

#include <cmath>
#include <cstddef>
#include <string_view>

#include "json/parse.hpp"
#include "json/write.hpp"

namespace json {

bool is_ascii(std::string_view text) {
  for (const char c : text) {
    // Where char is signed, a byte such as 0xC3 is negative and would pass for ASCII without the
    // cast.
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

namespace {

enum class TextForm : std::uint8_t { kExact, kUnfit, kCheckByReading };

// Whether the compact text of `value` reads back as `value`. Text beyond ASCII is left to a
// reading, as the reader refuses malformed UTF-8 that nothing else here would notice.
TextForm text_form(const Value& value, std::size_t depth) {
  switch (value.kind()) {
    case Kind::kDouble:
      return std::isfinite(value.as_double_exact()) ? TextForm::kExact : TextForm::kUnfit;
    case Kind::kString:
      return is_ascii(value.as_string()) ? TextForm::kExact : TextForm::kCheckByReading;
    case Kind::kArray:
    case Kind::kObject: {
      // Counts as the reader's enter() does, so both refuse the same depth; it also bounds this
      // recursion.
      if (depth + 1 > kMaxDepth) return TextForm::kUnfit;
      TextForm form = TextForm::kExact;
      // The worst verdict wins: kUnfit sticks, and kCheckByReading replaces only kExact.
      const auto merge = [&form](TextForm element) {
        if (element == TextForm::kUnfit || form == TextForm::kUnfit) {
          form = TextForm::kUnfit;
        } else if (element == TextForm::kCheckByReading) {
          form = TextForm::kCheckByReading;
        }
      };
      if (value.is_array()) {
        for (const Value& element : value.as_array()) merge(text_form(element, depth + 1));
      } else {
        for (const auto& [key, member] : value.as_object()) {
          if (!is_ascii(key)) merge(TextForm::kCheckByReading);
          merge(text_form(member, depth + 1));
        }
      }
      return form;
    }
    default:
      return TextForm::kExact;
  }
}

}  // namespace

std::optional<std::string> exact_compact_text(const Value& value) {
  const TextForm form = text_form(value, 0);
  if (form == TextForm::kUnfit) return std::nullopt;
  std::string text = to_compact(value);
  if (form == TextForm::kCheckByReading) {
    // Malformed UTF-8 makes the parse itself fail.
    const std::expected<Value, ParseError> read = parse(text);
    if (!read || *read != value) return std::nullopt;
  }
  return text;
}

bool is_plain(const Value& value, std::size_t depth) {
  return text_form(value, depth) == TextForm::kExact;
}

}  // namespace json
