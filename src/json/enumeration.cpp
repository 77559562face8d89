/*
 * Words the accepted texts for a failure message: two are joined by "or", and other counts become
 * a comma-separated list after "one of".
 */
#include "json/enumeration.hpp"

namespace json {

std::string expected_variants_text(const std::string_view* texts, std::size_t count) {
  std::string list;
  if (count == 2) {
    list.append("`").append(texts[0]).append("` or `").append(texts[1]).append("`");
    return list;
  }
  list = "one of ";
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) list.append(", ");
    list.append("`").append(texts[i]).append("`");
  }
  return list;
}

}  // namespace json
