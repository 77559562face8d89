#include "json/write.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <utility>

#include "json/long_string_room.hpp"
#include "json/string_scan.hpp"

namespace json {
namespace {

// How each byte is written in a string: as it is (nothing added), as a backslash and a letter
// (one byte added) or as \u00XX (five added).
struct Escape {
  std::uint8_t growth;
  char letter;
};
constexpr std::array<Escape, 256> kEscapes = [] {
  std::array<Escape, 256> escapes{};
  for (int c = 0; c < 0x20; ++c) escapes[c] = {5, 'u'};
  for (const auto& [c, letter] : {std::pair{'"', '"'},
                                  {'\\', '\\'},
                                  {'\b', 'b'},
                                  {'\t', 't'},
                                  {'\n', 'n'},
                                  {'\f', 'f'},
                                  {'\r', 'r'}}) {
    escapes[static_cast<unsigned char>(c)] = {1, letter};
  }
  return escapes;
}();

std::size_t growth_of(char c) { return kEscapes[static_cast<unsigned char>(c)].growth; }

// Writes the escape of a byte that needs one, at most six bytes, at `escape`; returns its length.
// Looked up, not switched on: in a record's JSON the escapes come every few bytes, each kind in
// no order a branch predictor could learn.
std::size_t escape_of(unsigned char c, char* escape) {
  static constexpr char kHex[] = "0123456789abcdef";
  const Escape e = kEscapes[c];
  escape[0] = '\\';
  escape[1] = e.letter;
  if (e.letter == 'u') {
    escape[2] = '0';
    escape[3] = '0';
    escape[4] = kHex[c >> 4];
    escape[5] = kHex[c & 0xF];
  }
  return std::size_t{e.growth} + 1;
}

void write_escape(unsigned char c, std::string& out) {
  char escape[6];
  out.append(escape, escape_of(c, escape));
}

const char* next_escaped(const char* p, const char* const end) {
  return detail::next_run_end<detail::RunEnd::Escaped>(p, end);
}

constexpr std::size_t kBlock = 16;

// Calls plain_block(p) for each block of sixteen bytes without a byte that needs an escape, and
// each_byte(p) for every byte of the other blocks and of the tail. In a record's JSON most
// blocks hold an escape (a quote every few bytes), and looking each byte's escape up costs less
// than searching for the next one.
template <class PlainBlock, class EachByte>
void for_each_block(std::string_view text, PlainBlock plain_block, EachByte each_byte) {
  const char* p = text.data();
  const char* const end = p + text.size();
  for (; static_cast<std::size_t>(end - p) >= kBlock; p += kBlock) {
    const detail::BlockMask mask = detail::run_ends_in_block<detail::RunEnd::Escaped>(p);
    if ((mask.low | mask.high) == 0) {
      plain_block(p);
    } else {
      for (std::size_t i = 0; i < kBlock; ++i) each_byte(p + i);
    }
  }
  for (; p < end; ++p) each_byte(p);
}

// How many bytes the escapes of `text` add to it; calls escaped(p) for each byte that needs one.
template <class Escaped>
std::size_t escape_growth(std::string_view text, Escaped escaped) {
  std::size_t growth = 0;
  for_each_block(
      text, [](const char*) {},
      [&](const char* p) {
        const std::size_t added = growth_of(*p);
        growth += added;
        if (added != 0) escaped(p);
      });
  return growth;
}

// Where the first escapes of a text are. When it holds them all, as with the quotes around a
// long question and those of the records that follow it, the backward pass moves the runs
// between them without reading their bytes once more.
class NotedEscapes {
 public:
  void note(std::ptrdiff_t offset) {
    if (count_ < kNoted) offsets_[count_] = static_cast<std::size_t>(offset);
    ++count_;
  }
  bool all_noted() const { return count_ <= kNoted; }
  // The offset of the last escape not yet taken, or nothing when all were taken.
  std::optional<std::size_t> take_last() {
    if (taken_ == count_) return std::nullopt;
    return offsets_[count_ - ++taken_];
  }

 private:
  static constexpr std::size_t kNoted = 256;
  std::array<std::size_t, kNoted> offsets_;
  std::size_t count_ = 0;
  std::size_t taken_ = 0;
};

// Writes the result, `size` bytes, front to back into a new buffer, sixteen bytes at a time where
// it can.
void wrap_into_own_buffer(std::string& text, std::string_view before, std::string_view after,
                          std::size_t size) {
  std::string wrapped;
  // A long answer keeps room for being wrapped once more in place, as a failure's message is.
  detail::reserve_with_room(wrapped, size);
  wrapped.resize_and_overwrite(size, [&](char* data, std::size_t) {
    char* w = std::copy(before.begin(), before.end(), data);
    *w++ = '"';
    for_each_block(
        text,
        [&](const char* block) {
          std::memcpy(w, block, kBlock);
          w += kBlock;
        },
        [&](const char* p) {
          if (growth_of(*p) == 0) {
            *w++ = *p;
          } else {
            w += escape_of(static_cast<unsigned char>(*p), w);
          }
        });
    *w++ = '"';
    std::copy(after.begin(), after.end(), w);
    return size;  // the room given may be larger than asked for
  });
  text.swap(wrapped);
}

// Writes the result, `size` bytes, in text's own buffer, which has room for it: a text of
// megabytes is escaped without a second buffer as long as it and that buffer's fresh pages.
void wrap_in_place(std::string& text, std::string_view before, std::string_view after,
                   std::size_t size, NotedEscapes& noted) {
  const std::size_t length = text.size();
  text.resize(size);
  char* const data = text.data();

  // The byte before `p` that needs an escape, or nullptr when there is none.
  const auto previous_escaped = [&](const char* p) -> const char* {
    if (noted.all_noted()) {
      const std::optional<std::size_t> offset = noted.take_last();
      return offset ? data + *offset : nullptr;
    }
    return detail::previous_run_end<detail::RunEnd::Escaped>(data, p);
  };

  // From the back, each byte moves right by the escapes before it plus `before` and the
  // opening quote, so the bytes not yet moved are never overwritten.
  char* w = data + text.size();
  w -= after.size();
  std::memcpy(w, after.data(), after.size());
  *--w = '"';
  const char* run_end = data + length;
  for (;;) {
    const char* const escaped = previous_escaped(run_end);
    const char* const run = escaped == nullptr ? data : escaped + 1;
    w -= run_end - run;
    std::memmove(w, run, static_cast<std::size_t>(run_end - run));
    if (escaped == nullptr) break;
    w -= growth_of(*escaped) + 1;
    escape_of(static_cast<unsigned char>(*escaped), w);
    run_end = escaped;
  }
  *--w = '"';
  std::memcpy(data, before.data(), before.size());
}

}  // namespace

void write_string(std::string_view text, std::string& out) {
  const char* const end = text.data() + text.size();
  const char* run = text.data();
  // A short text is written in place into room for its worst case, every byte escaped as six:
  // most texts of a record are a few words, and each append of its own would cost more than the
  // text.
  constexpr std::size_t kShortText = 64;
  if (text.size() <= kShortText) {
    const std::size_t start = out.size();
    out.resize_and_overwrite(start + text.size() * 6 + 2, [&](char* data, std::size_t) {
      char* w = data + start;
      *w++ = '"';
      for (const char* p = next_escaped(run, end); p < end; p = next_escaped(run, end)) {
        std::memcpy(w, run, static_cast<std::size_t>(p - run));
        w += p - run;
        w += escape_of(static_cast<unsigned char>(*p), w);
        run = p + 1;
      }
      std::memcpy(w, run, static_cast<std::size_t>(end - run));
      w += end - run;
      *w++ = '"';
      return static_cast<std::size_t>(w - data);
    });
    return;
  }
  // Room at once for the text unescaped, its quotes, a few escapes and the short members that
  // usually follow it: a long text then costs one allocation, not a chain of doublings each
  // copying what came before. The room grows with the text, as a fixed one would be spent by
  // the escapes of a long text and the members after it would double the buffer once more.
  constexpr std::size_t kRoomAfter = 256;
  out.reserve(out.size() + text.size() + text.size() / 16 + kRoomAfter);
  out.push_back('"');
  for (const char* p = next_escaped(run, end); p < end; p = next_escaped(run, end)) {
    out.append(run, p);
    write_escape(static_cast<unsigned char>(*p), out);
    run = p + 1;
  }
  out.append(run, end);
  out.push_back('"');
}

void wrap_as_string(std::string& text, std::string_view before, std::string_view after) {
  const std::size_t unescaped_size = before.size() + 1 + text.size() + 1 + after.size();
  if (text.capacity() < unescaped_size) {
    // The text has to grow anyway: a buffer of its own costs no more than growing this one, and
    // it is written front to back.
    wrap_into_own_buffer(text, before, after,
                         unescaped_size + escape_growth(text, [](const char*) {}));
    return;
  }
  // The room may be there, as in a record's text that doubled its buffer as it was written and
  // in a long question the reader left room after; measuring notes where the first escapes are
  // for the pass that uses it.
  NotedEscapes noted;
  const std::size_t size =
      unescaped_size + escape_growth(text, [&](const char* p) { noted.note(p - text.data()); });
  if (text.capacity() < size) {
    wrap_into_own_buffer(text, before, after, size);
  } else {
    wrap_in_place(text, before, after, size, noted);
  }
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
