/*
 * Shares one text among many holders through a reference count. A single allocation holds the
 * count, the size and the bytes, and each SharedText is a window on it given by offset and length.
 * Copies and slices share the block, and the last holder to go frees it; an empty text has no
 * block.
 */
#include "repositories/shared_text.hpp"

#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <stdexcept>

namespace repositories {

// The count of holders and the size of the text, followed in the same allocation by the text.
struct SharedText::Block {
  std::atomic<std::uint32_t> holders;
  std::uint32_t size;

  char* bytes() { return reinterpret_cast<char*>(this + 1); }

  static Block* make(std::string_view text) {
    char* memory = std::allocator<char>().allocate(sizeof(Block) + text.size());
    Block* block =
        ::new (memory) Block{.holders = 1, .size = static_cast<std::uint32_t>(text.size())};
    std::memcpy(block->bytes(), text.data(), text.size());
    return block;
  }

  static void drop(Block* block) noexcept {
    // Only the holder that finds the count at 1 goes on to free. The acquire-release order makes
    // the other holders' use of the block happen before that.
    if (block == nullptr || block->holders.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    // Worked out before the destructor ends the block's lifetime; deallocate must get the same
    // size that allocate was given.
    const std::size_t size = sizeof(Block) + block->size;
    block->~Block();
    std::allocator<char>().deallocate(reinterpret_cast<char*>(block), size);
  }
};

SharedText::SharedText(std::string_view text) {
  // Offsets and sizes are kept in 32 bits, so a longer text would be cut by the casts below.
  if (text.size() > std::numeric_limits<std::uint32_t>::max()) {
    throw std::length_error("a shared text of 4 GiB or more");
  }
  if (text.empty()) return;
  block_ = Block::make(text);
  size_ = static_cast<std::uint32_t>(text.size());
}

SharedText::SharedText(const SharedText& other) noexcept
    : block_(other.block_), offset_(other.offset_), size_(other.size_) {
  // Relaxed order is enough, because `other` holds a count and so keeps the block alive meanwhile.
  if (block_ != nullptr) block_->holders.fetch_add(1, std::memory_order_relaxed);
}

SharedText::~SharedText() { Block::drop(block_); }

std::string_view SharedText::view() const {
  if (block_ == nullptr) return {};
  return {block_->bytes() + offset_, size_};
}

// `offset` counts from the start of this view, not of the block: slice(2, 10) and then slice(3, 4)
// covers bytes 5 to 8 of the block. The caller must keep offset plus length within this view. Even
// a short slice keeps the whole block alive.
SharedText SharedText::slice(std::size_t offset, std::size_t length) const {
  SharedText part(*this);
  part.offset_ = offset_ + static_cast<std::uint32_t>(offset);
  part.size_ = static_cast<std::uint32_t>(length);
  return part;
}

}  // namespace repositories
