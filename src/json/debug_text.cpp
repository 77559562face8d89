/*
 * Walks a text one code point at a time and appends a quoted, readable form of it. Short escapes
 * are tried first, then printable characters are copied as their original bytes, and the rest
 * become hex escapes. Ill-formed bytes are replaced, so the source can't always be rebuilt from
 * the result.
 */
#include "json/debug_text.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <charconv>

namespace json {
namespace {

// The plain space is let through first because its category, space separator, is refused below.
bool is_printable(UChar32 c) {
  if (c == U' ') return true;
  switch (u_charType(c)) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
    case U_SPACE_SEPARATOR:
      return false;
    default:
      return true;
  }
}

void append_code_point_escape(UChar32 c, std::string& out) {
  char digits[8];
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, static_cast<unsigned>(c), 16);
  (void)ec;
  out.append("\\u{").append(digits, end).push_back('}');
}

}  // namespace

void append_debug_quoted(std::string_view text, std::string& out) {
  out.push_back('"');
  // The ICU macro takes any index type; std::size_t keeps texts beyond 2 GiB whole.
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const std::size_t length = text.size();
  std::size_t i = 0;
  while (i < length) {
    const std::size_t start = i;
    UChar32 c;
    U8_NEXT(bytes, i, length, c);
    if (c < 0) {  // not UTF-8: the ill-formed sequence shows as one replacement character
      out.append("\xEF\xBF\xBD");
      continue;
    }
    // Each continue resumes the while loop, so these characters skip the printable test.
    switch (c) {
      case U'"':
        out.append("\\\"");
        continue;
      case U'\\':
        out.append("\\\\");
        continue;
      case 0:
        out.append("\\0");
        continue;
      case U'\t':
        out.append("\\t");
        continue;
      case U'\r':
        out.append("\\r");
        continue;
      case U'\n':
        out.append("\\n");
        continue;
      default:
        break;
    }
    if (c < 0x80 ? (c >= 0x20 && c != 0x7F)
                 : (is_printable(c) && !u_hasBinaryProperty(c, UCHAR_GRAPHEME_EXTEND))) {
      out.append(text.substr(start, i - start));
    } else {
      append_code_point_escape(c, out);
    }
  }
  out.push_back('"');
}

}  // namespace json
