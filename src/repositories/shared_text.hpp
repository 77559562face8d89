#pragma once
// An immutable text that several stored records hold without a copy each: the records of one
// call keep the request's and the response's texts once between them. Copies share the block;
// a slice is a part of the text that keeps the whole block alive.
//
// Thread-safe as std::shared_ptr: copies may be made and dropped from many threads at once.

#include <cstddef>
#include <memory>
#include <string_view>
#include <utility>

namespace repositories {

class SharedText {
 public:
  // The empty text, which holds no block.
  SharedText() = default;
  // A copy of `text` in a block of its own (one allocation).
  explicit SharedText(std::string_view text);

  std::string_view view() const { return {data_.get(), size_}; }
  std::size_t size() const { return size_; }

  // `length` bytes from `offset`, which must lie within the text.
  SharedText slice(std::size_t offset, std::size_t length) const {
    return SharedText(std::shared_ptr<const char[]>(data_, data_.get() + offset), length);
  }

 private:
  SharedText(std::shared_ptr<const char[]> data, std::size_t size)
      : data_(std::move(data)), size_(size) {}

  std::shared_ptr<const char[]> data_;  // points at the text, owns the block it lies in
  std::size_t size_ = 0;
};

}  // namespace repositories
