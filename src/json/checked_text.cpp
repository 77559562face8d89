/*
 * Admits a text only when a single JSON value fills it, apart from blanks before and after.
 */
#include "json/checked_text.hpp"

#include "json/parse.hpp"

namespace json {

std::optional<CheckedText> CheckedText::check(std::string text) {
  const std::optional<std::size_t> length = value_length(text);
  if (!length || text.find_first_not_of(" \t\r\n", *length) != std::string::npos) {
    return std::nullopt;
  }
  return CheckedText(std::move(text));
}

}  // namespace json
