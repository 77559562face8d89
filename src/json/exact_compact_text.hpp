#pragma once
// Compact text for values that are stored for long and rarely read back: a fraction of the
// memory of the value tree, provided the text reads back as exactly the same value.

#include <optional>
#include <string>

#include "json/value.hpp"

namespace json {

// The compact text of `value` when reading it gives back exactly `value`; none for the rare
// value whose text would not (a double that is not finite, nesting beyond the reader's limit,
// text that is not UTF-8), which its holder then keeps as a tree.
std::optional<std::string> exact_compact_text(const Value& value);

}  // namespace json
