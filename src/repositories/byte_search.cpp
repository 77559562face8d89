#include "repositories/byte_search.hpp"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace repositories {

std::size_t find_bytes(std::string_view text, std::string_view needle) {
  const std::size_t length = needle.size();
  if (length == 0) return 0;
  if (text.size() < length) return std::string_view::npos;
  const std::size_t starts = text.size() - length + 1;
  std::size_t start = 0;
#if defined(__SSE2__)
  // Sixteen starts at a time: a start is a candidate only when both the needle's first and
  // its last byte are where they belong; only candidates are compared in full.
  const __m128i first = _mm_set1_epi8(needle.front());
  const __m128i last = _mm_set1_epi8(needle.back());
  for (; start + 16 <= starts; start += 16) {
    const char* at = text.data() + start;
    const __m128i heads = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    const __m128i tails = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + length - 1));
    auto candidates = static_cast<unsigned>(_mm_movemask_epi8(
        _mm_and_si128(_mm_cmpeq_epi8(heads, first), _mm_cmpeq_epi8(tails, last))));
    while (candidates != 0) {
      const auto offset = static_cast<std::size_t>(__builtin_ctz(candidates));
      if (std::memcmp(at + offset, needle.data(), length) == 0) return start + offset;
      candidates &= candidates - 1;
    }
  }
#endif
  const std::size_t rest = text.substr(start).find(needle);
  return rest == std::string_view::npos ? rest : start + rest;
}

}  // namespace repositories
