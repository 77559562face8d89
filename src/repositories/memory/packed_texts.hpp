#pragma once
// Texts packed one after another into one string, each behind its length: a stored record
// costs one allocation instead of one per member. A text equal to the one packed just before it
// takes one byte, as a record's times often are the same. The reader takes them back in the
// same order.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace repositories {

class TextPacker {
 public:
  // A text is packed behind its length times two; the odd number 1 stands for the text before.
  static constexpr std::size_t kRepeat = 1;

  // Room for a typical record from the start, so that packing it does not grow the string step
  // by step; take() gives back what it does not use.
  TextPacker() { packed_.reserve(256); }

  TextPacker& add(std::string_view text) {
    if (previous_ && text == std::string_view(packed_).substr(previous_->begin, previous_->size)) {
      add_number(kRepeat);
      return *this;
    }
    add_number(text.size() << 1);
    previous_ = Span{packed_.size(), text.size()};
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

  struct Span {
    std::size_t begin;
    std::size_t size;
  };

  std::string packed_;
  std::optional<Span> previous_;  // the text added last, unless it was a repeat itself
};

// Reads what a TextPacker packed, in the order it was added; the caller knows that order.
class TextUnpacker {
 public:
  explicit TextUnpacker(std::string_view packed) : rest_(packed) {}

  std::string text() {
    const std::size_t number = next_number();
    if (number == TextPacker::kRepeat) return std::string(previous_);
    previous_ = rest_.substr(0, number >> 1);
    rest_.remove_prefix(previous_.size());
    return std::string(previous_);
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
  std::string_view previous_;
};

}  // namespace repositories
