#pragma once
// Short descriptions of JSON values for failure messages: "null", "boolean `true`",
// "integer `7`", "floating point `2.5`", "string \"a\\tb\"", "sequence", "map".

#include <string>

#include "json/parse.hpp"
#include "json/value.hpp"

namespace json {

std::string describe(const Value& value);
std::string describe(const TextNode& node);

}  // namespace json
