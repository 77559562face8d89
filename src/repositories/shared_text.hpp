#pragma once
// An immutable text that several stored records hold without a copy each: the records of one
// call keep the request's and the response's texts once between them. Copies share one block,
// counted, that the last holder frees; a slice is a part of the text that shares its block.
//
// A holder is two words and a block costs its text and eight bytes, as records are kept by the
// hundred thousand. Copies may be made and dropped from many threads at once.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>

namespace repositories {

class SharedText {
 public:
  // The empty text, which holds no block.
  SharedText() = default;
  // A copy of `text` in a block of its own; texts of 4 GiB and more are refused (length_error).
  explicit SharedText(std::string_view text);

  SharedText(const SharedText& other) noexcept;
  SharedText(SharedText&& other) noexcept
      : block_(std::exchange(other.block_, nullptr)),
        offset_(std::exchange(other.offset_, 0)),
        size_(std::exchange(other.size_, 0)) {}
  SharedText& operator=(SharedText other) noexcept {
    std::swap(block_, other.block_);
    std::swap(offset_, other.offset_);
    std::swap(size_, other.size_);
    return *this;
  }
  ~SharedText();

  std::string_view view() const;
  std::size_t size() const { return size_; }

  // `length` bytes from `offset`, which must lie within the text.
  SharedText slice(std::size_t offset, std::size_t length) const;

 private:
  struct Block;

  Block* block_ = nullptr;
  std::uint32_t offset_ = 0;  // where the text starts in the block's bytes
  std::uint32_t size_ = 0;
};

}  // namespace repositories
