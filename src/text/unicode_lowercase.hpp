#pragma once
// Full Unicode lower-casing of UTF-8 text (the default case mapping, context included, so a
// word-final capital sigma becomes "ς"), as the listing search compares cities.

#include <string>
#include <string_view>

namespace text {

// Ill-formed UTF-8 sequences become U+FFFD.
std::string unicode_lowercase(std::string_view text);

// ASCII without capitals: text that unicode_lowercase gives back unchanged, told without a copy.
bool is_lowercase_ascii(std::string_view text);

}  // namespace text
