#pragma once
// Finding the bytes of a text that a JSON string cannot hold as they are.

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

// The first byte in [p, end) that ends a run, or `end`.
template <RunEnd kEnds>
inline const char* next_run_end(const char* p, const char* const end) {
  while (p < end && !ends_run<kEnds>(static_cast<unsigned char>(*p))) ++p;
  return p;
}

// The last byte in [begin, p) that ends a run, or nullptr.
template <RunEnd kEnds>
inline const char* previous_run_end(const char* const begin, const char* p) {
  while (p > begin && !ends_run<kEnds>(static_cast<unsigned char>(p[-1]))) --p;
  return p == begin ? nullptr : p - 1;
}

}  // namespace json::detail
