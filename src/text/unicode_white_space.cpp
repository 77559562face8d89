#include "text/unicode_white_space.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstddef>
#include <cstdint>

namespace text {
namespace {

// Of ASCII, only tab to carriage return and the blank are white space.
bool is_ascii_white_space(std::uint8_t byte) {
  return byte == ' ' || (byte >= '\t' && byte <= '\r');
}

// Whether the character at `i` is white space; moves `i` past it either way. Texts are far
// below ICU's 32-bit length limit.
bool next_is_white_space(std::string_view text, std::size_t& i) {
  // ASCII answered without ICU: questions and texts can be megabytes of mostly ASCII.
  if (const auto byte = static_cast<std::uint8_t>(text[i]); byte < 0x80) {
    ++i;
    return is_ascii_white_space(byte);
  }
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  auto index = static_cast<std::int32_t>(i);
  UChar32 c = 0;
  U8_NEXT(bytes, index, static_cast<std::int32_t>(text.size()), c);
  i = static_cast<std::size_t>(index);
  return c >= 0 && u_isUWhiteSpace(c);
}

}  // namespace

std::string_view trim_white_space_start(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t next = start;
    if (!next_is_white_space(text, next)) break;
    start = next;
  }
  return text.substr(start);
}

std::string_view trim_white_space(std::string_view text) {
  text = trim_white_space_start(text);
  // An ASCII byte is a character of its own wherever it stands, so trailing ASCII is settled
  // from the end and a long text is not walked whole.
  std::size_t ascii_end = text.size();
  while (ascii_end > 0) {
    const auto byte = static_cast<std::uint8_t>(text[ascii_end - 1]);
    if (byte >= 0x80) break;
    if (!is_ascii_white_space(byte)) return text.substr(0, ascii_end);
    --ascii_end;
  }
  // Other characters are only told apart walking forward: remember where the last character
  // that is not white space ended.
  std::size_t i = 0;
  std::size_t end = 0;
  while (i < text.size()) {
    if (!next_is_white_space(text, i)) end = i;
  }
  return text.substr(0, end);
}

std::string_view up_to_white_space(std::string_view text) {
  std::size_t end = 0;
  while (end < text.size()) {
    std::size_t next = end;
    if (next_is_white_space(text, next)) break;
    end = next;
  }
  return text.substr(0, end);
}

}  // namespace text
