#pragma once
// Unicode White_Space (ICU's property) in UTF-8 text, as the sidecar's inputs are trimmed and
// tested for blankness. Ill-formed bytes always count as text, never as white space.

#include <string_view>

namespace text {

// The text without its leading white space.
std::string_view trim_white_space_start(std::string_view text);

// The text without its leading and trailing white space.
std::string_view trim_white_space(std::string_view text);

// Whether the text is empty or holds nothing but white space.
inline bool is_white_space_only(std::string_view text) {
  return trim_white_space_start(text).empty();
}

// The text up to (not including) its first white-space character.
std::string_view up_to_white_space(std::string_view text);

}  // namespace text
