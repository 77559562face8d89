#pragma once
// Finding the bytes of a text that a JSON string cannot hold as they are, sixteen bytes at a
// time: long texts (a question of megabytes) are read and written at the speed of memory.

#include <bit>
#include <cstdint>
#include <cstring>

namespace json::detail {

// The bytes that end a plain run of a string: a double quote, a backslash or a byte below
// 0x20, and for the reader also every byte of a UTF-8 sequence, which it checks on its own.
enum class RunEnd { Escaped, EscapedOrNonAscii };

template <RunEnd kEnds>
inline bool ends_run(unsigned char c) {
  if constexpr (kEnds == RunEnd::EscapedOrNonAscii) {
    if (c >= 0x80) return true;
  }
  return c < 0x20 || c == '"' || c == '\\';
}

// Which of the sixteen bytes at `p` end a run: byte i of the mask is 0xFF where byte i of the
// text does (the first eight in `low`, the rest in `high`), 0 elsewhere.
struct BlockMask {
  std::uint64_t low;
  std::uint64_t high;
};

template <RunEnd kEnds>
inline BlockMask run_ends_in_block(const char* p) {
  using Block = unsigned char __attribute__((vector_size(16)));
  Block bytes;
  std::memcpy(&bytes, p, sizeof bytes);
  auto hits = (bytes == '"') | (bytes == '\\') | (bytes < 0x20);
  if constexpr (kEnds == RunEnd::EscapedOrNonAscii) hits |= bytes >= 0x80;
  BlockMask mask;
  std::memcpy(&mask, &hits, sizeof mask);
  return mask;
}

// The index of the first and of the last of eight bytes marked in a half of a mask.
inline int first_marked(std::uint64_t half) {
  return (std::endian::native == std::endian::little ? std::countr_zero(half)
                                                     : std::countl_zero(half)) /
         8;
}
inline int last_marked(std::uint64_t half) {
  return 7 - (std::endian::native == std::endian::little ? std::countl_zero(half)
                                                         : std::countr_zero(half)) /
                 8;
}

// The first byte in [p, end) that ends a run, or `end`.
template <RunEnd kEnds>
inline const char* next_run_end(const char* p, const char* const end) {
  for (; end - p >= 16; p += 16) {
    const BlockMask mask = run_ends_in_block<kEnds>(p);
    if (mask.low != 0) return p + first_marked(mask.low);
    if (mask.high != 0) return p + 8 + first_marked(mask.high);
  }
  while (p < end && !ends_run<kEnds>(static_cast<unsigned char>(*p))) ++p;
  return p;
}

// The last byte in [begin, p) that ends a run, or nullptr.
template <RunEnd kEnds>
inline const char* previous_run_end(const char* const begin, const char* p) {
  for (; p - begin >= 16; p -= 16) {
    const BlockMask mask = run_ends_in_block<kEnds>(p - 16);
    if (mask.high != 0) return p - 16 + 8 + last_marked(mask.high);
    if (mask.low != 0) return p - 16 + last_marked(mask.low);
  }
  while (p > begin && !ends_run<kEnds>(static_cast<unsigned char>(p[-1]))) --p;
  return p == begin ? nullptr : p - 1;
}

}  // namespace json::detail
