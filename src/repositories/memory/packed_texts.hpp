#pragma once
// Texts packed one after another into one string, each behind its length: a stored record
// costs one allocation instead of one per member. A text that begins with the text packed just
// before it packs only the rest, as a record's times are often the same or one with a suffix.
// The reader takes them back in the same order. A packer looks back at the text added last, which
// must live until the next is added: the members of the record being packed do.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace repositories {

class TextPacker {
 public:
  // Room for a typical record from the start, so that packing it does not grow the string step
  // by step; take() gives back what it does not use.
  TextPacker() { packed_.reserve(256); }

  // Behind its length times two, or the length of its rest times two plus one when the text
  // begins with the one before (the first text's one before is empty).
  TextPacker& add(std::string_view text) {
    const bool extends_previous = text.starts_with(previous_);
    const std::string_view own = extends_previous ? text.substr(previous_.size()) : text;
    add_number(own.size() << 1 | (extends_previous ? 1 : 0));
    packed_.append(own);
    previous_ = text;
    return *this;
  }
  // A text about to be destroyed would leave the look-back dangling.
  TextPacker& add(std::string&& text) = delete;
  TextPacker& add_optional(const std::optional<std::string>& text) {
    packed_.push_back(text ? '\1' : '\0');
    return text ? add(*text) : *this;
  }
  TextPacker& add_list(const std::vector<std::string>& texts) {
    add_number(texts.size());
    for (const std::string& text : texts) add(text);
    return *this;
  }

  std::string take() {
    packed_.shrink_to_fit();
    return std::move(packed_);
  }

 private:
  // Seven bits a byte, low bits first; the high bit says that more follow.
  void add_number(std::size_t number) {
    do {
      const auto low = static_cast<unsigned char>(number & 0x7F);
      number >>= 7;
      packed_.push_back(static_cast<char>(number != 0 ? low | 0x80 : low));
    } while (number != 0);
  }

  std::string packed_;
  std::string_view previous_;  // the text added last
};

// Reads what a TextPacker packed, in the order it was added; the caller knows that order.
class TextUnpacker {
 public:
  explicit TextUnpacker(std::string_view packed) : rest_(packed) {}

  std::string text() {
    const std::size_t number = next_number();
    const std::string_view own = rest_.substr(0, number >> 1);
    rest_.remove_prefix(own.size());
    if ((number & 1) == 0) previous_.clear();
    previous_.append(own);
    return previous_;
  }
  std::optional<std::string> optional_text() {
    const bool present = rest_.front() != '\0';
    rest_.remove_prefix(1);
    return present ? std::optional<std::string>(text()) : std::nullopt;
  }
  std::vector<std::string> list() {
    std::vector<std::string> texts(next_number());
    for (std::string& text : texts) text = this->text();
    return texts;
  }

 private:
  std::size_t next_number() {
    std::size_t number = 0;
    for (int shift = 0;; shift += 7) {
      const auto byte = static_cast<unsigned char>(rest_.front());
      rest_.remove_prefix(1);
      number |= static_cast<std::size_t>(byte & 0x7F) << shift;
      if ((byte & 0x80) == 0) return number;
    }
  }

  std::string_view rest_;
  std::string previous_;  // the text read last
};

}  // namespace repositories
