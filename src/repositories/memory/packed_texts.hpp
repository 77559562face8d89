#pragma once
// Texts packed one after another into one string, each behind its length: a stored record
// costs one allocation instead of one per member. The reader takes them back in the same order.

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

  TextPacker& add(std::string_view text) {
    add_number(text.size());
    packed_.append(text);
    return *this;
  }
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
};

// Reads what a TextPacker packed, in the order it was added; the caller knows that order.
class TextUnpacker {
 public:
  explicit TextUnpacker(std::string_view packed) : rest_(packed) {}

  std::string text() {
    const std::string_view text = rest_.substr(0, next_number());
    rest_.remove_prefix(text.size());
    return std::string(text);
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
};

}  // namespace repositories
