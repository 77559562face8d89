/*
 * Steps a cursor through JSON text one token at a time, so that a record can be filled without a
 * value tree. Plain strings come back as views into the scanned text, which must outlive them,
 * while numbers and whole values go through the parser's functions. A failed string or number step
 * may leave the cursor past its token, so the caller gives up instead of trying another kind.
 */
#include "json/record_scan.hpp"

#include "json/long_string_room.hpp"
#include "json/parse.hpp"
#include "json/string_scan.hpp"

namespace json::detail {
namespace {

// Deliberately loose: "1-2" passes here as one token, and parse() in number() decides whether it
// is a number.
bool is_number_byte(char c) {
  return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

}  // namespace

void TextScanner::skip_blanks() {
  while (p_ < end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\r' || *p_ == '\n')) ++p_;
}

bool TextScanner::take(char c) {
  skip_blanks();
  if (p_ == end_ || *p_ != c) return false;
  ++p_;
  return true;
}

// What follows the word is not looked at: "nullx" leaves the x for the next step to refuse.
bool TextScanner::take_word(std::string_view word) {
  skip_blanks();
  if (static_cast<std::size_t>(end_ - p_) < word.size() ||
      std::string_view(p_, word.size()) != word) {
    return false;
  }
  p_ += word.size();
  return true;
}

bool TextScanner::take_null() { return take_word("null"); }

std::optional<bool> TextScanner::boolean() {
  if (take_word("true")) return true;
  if (take_word("false")) return false;
  return std::nullopt;
}

std::optional<std::string_view> TextScanner::plain_string() {
  if (!take('"')) return std::nullopt;
  const char* const begin = p_;
  p_ = next_run_end<RunEnd::Escaped>(p_, end_);
  if (p_ == end_ || *p_ != '"') return std::nullopt;  // an escape, or no string
  // The length is taken before the step over the closing quote: "ab" gives 2.
  return std::string_view(begin, static_cast<std::size_t>(p_++ - begin));
}

std::optional<Value> TextScanner::number() {
  skip_blanks();
  const char* const begin = p_;
  while (p_ < end_ && is_number_byte(*p_)) ++p_;
  if (p_ == begin) return std::nullopt;
  std::expected<Value, ParseError> value = parse(std::string_view(begin, p_));
  if (!value) return std::nullopt;
  return std::move(*value);
}

std::optional<std::string_view> TextScanner::value_text() {
  skip_blanks();
  const std::optional<std::size_t> length = value_length(std::string_view(p_, end_));
  if (!length) return std::nullopt;
  const std::string_view text(p_, *length);
  p_ += *length;
  return text;
}

bool TextScanner::at_end() {
  skip_blanks();
  return p_ == end_;
}

void assign_string_read(std::string_view bytes, std::string& out) {
  out.clear();
  reserve_with_room(out, bytes.size());
  out.append(bytes);
}

}  // namespace json::detail
