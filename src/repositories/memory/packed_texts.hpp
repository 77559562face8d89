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
  TextPacker& add(std::string_view text) {
    add_length(text.size());
    packed_.append(text);
    return *this;
  }
  TextPacker& add_optional(const std::optional<std::string>& text) {
    packed_.push_back(text ? '\1' : '\0');
    return text ? add(*text) : *this;
  }
  TextPacker& add_list(const std::vector<std::string>& texts) {
    add_length(texts.size());
    for (const std::string& text : texts) add(text);
    return *this;
  }

  std::string take() {
    packed_.shrink_to_fit();
    return std::move(packed_);
  }

 private:
  // Seven bits a byte, low bits first; the high bit says that more follow.
  void add_length(std::size_t length) {
    do {
      const auto low = static_cast<unsigned char>(length & 0x7F);
      length >>= 7;
      packed_.push_back(static_cast<char>(length != 0 ? low | 0x80 : low));
    } while (length != 0);
  }

  std::string packed_;
};

// Reads what a TextPacker packed, in the order it was added; the caller knows that order.
class TextUnpacker {
 public:
  explicit TextUnpacker(std::string_view packed) : rest_(packed) {}

  std::string text() {
    const std::size_t length = next_length();
    std::string text(rest_.substr(0, length));
    rest_.remove_prefix(length);
    return text;
  }
  std::optional<std::string> optional_text() {
    const bool present = rest_.front() != '\0';
    rest_.remove_prefix(1);
    return present ? std::optional<std::string>(text()) : std::nullopt;
  }
  std::vector<std::string> list() {
    std::vector<std::string> texts(next_length());
    for (std::string& text : texts) text = this->text();
    return texts;
  }

 private:
  std::size_t next_length() {
    std::size_t length = 0;
    for (int shift = 0;; shift += 7) {
      const auto byte = static_cast<unsigned char>(rest_.front());
      rest_.remove_prefix(1);
      length |= static_cast<std::size_t>(byte & 0x7F) << shift;
      if ((byte & 0x80) == 0) return length;
    }
  }

  std::string_view rest_;
};

}  // namespace repositories
