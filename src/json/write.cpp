#include "json/write.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace json {
namespace {

// Whether any of the 8 bytes needs an escape: a double quote, a backslash or a byte below
// 0x20. Exact for "any", not for "which".
inline bool has_escaped_byte(std::uint64_t x) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
  auto has_zero = [](std::uint64_t v) { return (v - kOnes) & ~v & kHighs; };
  const std::uint64_t below_space = (x - kOnes * 0x20) & ~x & kHighs;
  return (has_zero(x ^ (kOnes * '"')) | has_zero(x ^ (kOnes * '\\')) | below_space) != 0;
}

inline bool needs_escape(unsigned char c) { return c < 0x20 || c == '"' || c == '\\'; }

void write_escape(unsigned char c, std::string& out) {
  static constexpr char kHex[] = "0123456789abcdef";
  switch (c) {
    case '"':
      out.append("\\\"");
      break;
    case '\\':
      out.append("\\\\");
      break;
    case '\b':
      out.append("\\b");
      break;
    case '\t':
      out.append("\\t");
      break;
    case '\n':
      out.append("\\n");
      break;
    case '\f':
      out.append("\\f");
      break;
    case '\r':
      out.append("\\r");
      break;
    default: {
      const char escape[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
      out.append(escape, sizeof escape);
    }
  }
}

}  // namespace

void write_string(std::string_view text, std::string& out) {
  // Room at once for the text unescaped, its quotes, a few escapes and the short members that
  // usually follow it: a long text then costs one allocation, not a chain of doublings each
  // copying what came before. The room grows with the text, as a fixed one would be spent by
  // the escapes of a long text and the members after it would double the buffer once more.
  constexpr std::size_t kRoomAfter = 256;
  out.reserve(out.size() + text.size() + text.size() / 16 + kRoomAfter);
  out.push_back('"');
  const char* p = text.data();
  const char* const end = p + text.size();
  const char* run = p;
  while (p < end) {
    while (end - p >= 8) {
      std::uint64_t word;
      std::memcpy(&word, p, sizeof word);
      if (has_escaped_byte(word)) break;
      p += 8;
    }
    while (p < end && !needs_escape(static_cast<unsigned char>(*p))) ++p;
    if (p == end) break;
    out.append(run, p);
    write_escape(static_cast<unsigned char>(*p), out);
    run = ++p;
  }
  out.append(run, p);
  out.push_back('"');
}

void write_double(double d, std::string& out) {
  if (!std::isfinite(d)) {
    out.append("null");
    return;
  }
  if (d == 0) {
    out.append(std::signbit(d) ? "-0.0" : "0.0");
    return;
  }
  // Shortest round-trip digits in the form [-]D[.DDD]e(+|-)XX.
  char scientific[32];
  const char* const scientific_end =
      std::to_chars(scientific, scientific + sizeof scientific, d, std::chars_format::scientific)
          .ptr;
  const char* p = scientific;
  char text[48];
  char* w = text;
  if (*p == '-') *w++ = *p++;
  char digits[20];
  int count = 0;
  digits[count++] = *p++;
  if (*p == '.') {
    for (++p; *p != 'e'; ++p) digits[count++] = *p;
  }
  ++p;
  const bool negative_exponent = *p++ == '-';
  int exponent = 0;
  for (; p < scientific_end; ++p) exponent = exponent * 10 + (*p - '0');
  if (negative_exponent) exponent = -exponent;

  if (exponent >= 0 && exponent < 16) {
    const int integer_digits = exponent + 1;
    for (int i = 0; i < integer_digits; ++i) *w++ = i < count ? digits[i] : '0';
    *w++ = '.';
    if (count > integer_digits) {
      std::memcpy(w, digits + integer_digits, static_cast<std::size_t>(count - integer_digits));
      w += count - integer_digits;
    } else {
      *w++ = '0';
    }
  } else if (exponent < 0 && exponent >= -5) {
    *w++ = '0';
    *w++ = '.';
    for (int i = 1; i < -exponent; ++i) *w++ = '0';
    std::memcpy(w, digits, static_cast<std::size_t>(count));
    w += count;
  } else {
    *w++ = digits[0];
    if (count > 1) {
      *w++ = '.';
      std::memcpy(w, digits + 1, static_cast<std::size_t>(count - 1));
      w += count - 1;
    }
    *w++ = 'e';
    if (exponent < 0) {
      *w++ = '-';
      exponent = -exponent;
    }
    w = std::to_chars(w, text + sizeof text, exponent).ptr;
  }
  out.append(text, w);
}

void write_compact(const Value& v, std::string& out) {
  switch (v.kind()) {
    case Kind::kNull:
      out.append("null");
      break;
    case Kind::kBool:
      out.append(v.as_bool() ? "true" : "false");
      break;
    case Kind::kUnsigned:
      write_integer(v.as_unsigned(), out);
      break;
    case Kind::kNegative:
      write_integer(v.as_negative(), out);
      break;
    case Kind::kDouble:
      write_double(v.as_double_exact(), out);
      break;
    case Kind::kString:
      write_string(v.as_string(), out);
      break;
    case Kind::kArray: {
      out.push_back('[');
      bool first = true;
      for (const Value& element : v.as_array()) {
        if (!first) out.push_back(',');
        first = false;
        write_compact(element, out);
      }
      out.push_back(']');
      break;
    }
    case Kind::kObject: {
      out.push_back('{');
      bool first = true;
      for (const auto& [key, value] : v.as_object()) {
        if (!first) out.push_back(',');
        first = false;
        write_string(key, out);
        out.push_back(':');
        write_compact(value, out);
      }
      out.push_back('}');
      break;
    }
  }
}

std::string to_compact(const Value& v) {
  std::string out;
  out.reserve(128);
  write_compact(v, out);
  return out;
}

}  // namespace json
