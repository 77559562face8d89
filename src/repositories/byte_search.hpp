#pragma once
// Substring search over bytes, tuned for the short needles of search tokens: the relevance
// score runs it for every token over every stored listing.

#include <cstddef>
#include <string_view>

namespace repositories {

// The position of the first occurrence of `needle` in `text`, or std::string_view::npos; an
// empty needle is found at 0. Same answer as std::string_view::find.
std::size_t find_bytes(std::string_view text, std::string_view needle);

}  // namespace repositories
