#pragma once
// Finding the bytes of a text that a JSON string cannot hold as they are, sixteen bytes at a
// time: long texts (a question of megabytes) are read and written at the speed of memory.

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

// Whether any of the sixteen bytes at `p` ends a run; exact for "any", not for "which".
template <RunEnd kEnds>
inline bool block_ends_run(const char* p) {
  using Block = unsigned char __attribute__((vector_size(16)));
  Block bytes;
  std::memcpy(&bytes, p, sizeof bytes);
  auto hits = (bytes == '"') | (bytes == '\\') | (bytes < 0x20);
  if constexpr (kEnds == RunEnd::EscapedOrNonAscii) hits |= bytes >= 0x80;
  std::uint64_t halves[2];
  std::memcpy(halves, &hits, sizeof halves);
  return (halves[0] | halves[1]) != 0;
}

// The first byte in [p, end) that ends a run, or `end`.
template <RunEnd kEnds>
inline const char* next_run_end(const char* p, const char* const end) {
  while (end - p >= 16 && !block_ends_run<kEnds>(p)) p += 16;
  while (p < end && !ends_run<kEnds>(static_cast<unsigned char>(*p))) ++p;
  return p;
}

// The last byte in [begin, p) that ends a run, or nullptr.
template <RunEnd kEnds>
inline const char* previous_run_end(const char* const begin, const char* p) {
  while (p - begin >= 16 && !block_ends_run<kEnds>(p - 16)) p -= 16;
  while (p > begin && !ends_run<kEnds>(static_cast<unsigned char>(p[-1]))) --p;
  return p == begin ? nullptr : p - 1;
}

}  // namespace json::detail
