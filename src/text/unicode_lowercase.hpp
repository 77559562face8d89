#pragma once
// Full Unicode lower-casing of UTF-8 text (the default case mapping, context included, so a
// word-final capital sigma becomes "ς"), as the listing search compares cities.

#include <string>
#include <string_view>

namespace text {

// Ill-formed UTF-8 sequences become U+FFFD.
std::string unicode_lowercase(std::string_view text);

}  // namespace text
