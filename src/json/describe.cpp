#include "json/describe.hpp"

#include <unicode/uchar.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <string_view>

#include "json/write.hpp"

namespace json {
namespace {

// Decodes the code point at text[i] and advances i; a malformed sequence gives U+FFFD for
// its first byte.
char32_t next_code_point(std::string_view text, std::size_t& i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  if (lead < 0x80) {
    ++i;
    return lead;
  }
  std::size_t length;
  char32_t cp;
  char32_t minimum;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, cp = lead & 0x1F, minimum = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, cp = lead & 0x0F, minimum = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, cp = lead & 0x07, minimum = 0x10000;
  } else {
    ++i;
    return 0xFFFD;
  }
  if (i + length > text.size()) {
    ++i;
    return 0xFFFD;
  }
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) {
      ++i;
      return 0xFFFD;
    }
    cp = (cp << 6) | (byte(i + k) & 0x3F);
  }
  if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return 0xFFFD;
  }
  i += length;
  return cp;
}

bool is_printable(char32_t cp) {
  switch (u_charType(static_cast<UChar32>(cp))) {
    case U_UNASSIGNED:
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
      return false;
    case U_SPACE_SEPARATOR:
      return cp == U' ';
    default:
      return true;
  }
}

void append_unicode_escape(char32_t cp, std::string& out) {
  char digits[8];
  const auto end =
      std::to_chars(digits, digits + sizeof digits, static_cast<std::uint32_t>(cp), 16).ptr;
  out.append("\\u{");
  out.append(digits, end);
  out.push_back('}');
}

void describe_string(std::string_view text, std::string& out) {
  out.append("string \"");
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t start = i;
    const char32_t cp = next_code_point(text, i);
    switch (cp) {
      case U'"':
        out.append("\\\"");
        continue;
      case U'\\':
        out.append("\\\\");
        continue;
      case U'\0':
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
    if (cp >= 0x20 && cp < 0x7F) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x80 || !is_printable(cp) ||
               u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_GRAPHEME_EXTEND)) {
      append_unicode_escape(cp, out);
    } else if (cp == 0xFFFD && i - start == 1) {
      out.append("\xEF\xBF\xBD");
    } else {
      out.append(text.substr(start, i - start));
    }
  }
  out.push_back('"');
}

}  // namespace

std::string describe(const Value& value) {
  std::string out;
  switch (value.kind()) {
    case Kind::kNull:
      out = "null";
      break;
    case Kind::kBool:
      out = value.as_bool() ? "boolean `true`" : "boolean `false`";
      break;
    case Kind::kUnsigned:
      out = "integer `" + std::to_string(value.as_unsigned()) + "`";
      break;
    case Kind::kNegative:
      out = "integer `" + std::to_string(value.as_negative()) + "`";
      break;
    case Kind::kDouble:
      out = "floating point `";
      describe_double(value.as_double_exact(), out);
      out.push_back('`');
      break;
    case Kind::kString:
      describe_string(value.as_string(), out);
      break;
    case Kind::kArray:
      out = "sequence";
      break;
    case Kind::kObject:
      out = "map";
      break;
  }
  return out;
}

std::string describe(const TextNode& node) {
  switch (node.kind) {
    case Kind::kArray:
      return "sequence";
    case Kind::kObject:
      return "map";
    default:
      return describe(node.scalar);
  }
}

void describe_double(double d, std::string& out) {
  if (std::isnan(d)) {
    out.append("NaN");
  } else if (std::isinf(d)) {
    out.append(d < 0 ? "-inf" : "inf");
  } else {
    write_double(d, out);
  }
}

}  // namespace json
