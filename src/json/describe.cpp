/*
 * Turns a value into a short phrase for a failure message by switching on its kind. Scalars show
 * their content, while arrays and objects are only named, so the phrase does not grow with their
 * size.
 */
#include "json/describe.hpp"

#include <cmath>

#include "json/debug_text.hpp"
#include "json/write.hpp"

namespace json {
namespace {

// A finite double as write_double writes it; "NaN", "inf" or "-inf" otherwise.
void describe_double(double d, std::string& out) {
  if (std::isnan(d)) {
    out.append("NaN");
  } else if (std::isinf(d)) {
    // NaN has no meaningful sign and is already handled, so this test of the sign sees infinities
    // only.
    out.append(d < 0 ? "-inf" : "inf");
  } else {
    write_double(d, out);
  }
}

}  // namespace

std::string describe(const Value& value) {
  std::string out;
  switch (value.kind()) {
    case Kind::kNull:
      out = "null";
      break;
    case Kind::kBool:
      out = value.as_bool() ? "boolean `true`" : "boolean `false`";
      break;
    case Kind::kUnsigned:
      out = "integer `" + std::to_string(value.as_unsigned()) + "`";
      break;
    case Kind::kNegative:
      out = "integer `" + std::to_string(value.as_negative()) + "`";
      break;
    case Kind::kDouble:
      out = "floating point `";
      describe_double(value.as_double_exact(), out);
      out.push_back('`');
      break;
    case Kind::kString:
      out = "string ";
      append_debug_quoted(value.as_string(), out);
      break;
    case Kind::kArray:
      out = "sequence";
      break;
    case Kind::kObject:
      out = "map";
      break;
  }
  return out;
}

// A node's own kind settles containers; a scalar node holds a complete Value, which the other
// overload words.
std::string describe(const TextNode& node) {
  switch (node.kind) {
    case Kind::kArray:
      return "sequence";
    case Kind::kObject:
      return "map";
    default:
      return describe(node.scalar);
  }
}

}  // namespace json
