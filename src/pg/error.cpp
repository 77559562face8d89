/*
 * Builds the layer's one-line error messages; only the detail is cleaned, so a prefix must already
 * be one line.
 */
#include "pg/error.hpp"

namespace pg {

std::string one_line(std::string_view text) {
  std::string line;
  line.reserve(text.size());
  for (const char c : text) line.push_back(c == '\n' || c == '\r' || c == '\t' ? ' ' : c);
  const auto first = line.find_first_not_of(' ');
  // Empty or all-blank text has no first character to keep.
  if (first == std::string::npos) return {};
  const auto last = line.find_last_not_of(' ');
  return line.substr(first, last - first + 1);
}

Error make_error(std::string_view prefix, std::string_view detail) {
  std::string message(prefix);
  message += one_line(detail);
  return Error{std::move(message)};
}

}  // namespace pg
