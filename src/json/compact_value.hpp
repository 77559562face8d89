#pragma once
// A JSON value kept as its compact text: a fraction of the memory of the value tree, for
// values that are stored for long and rarely read back. value() gives back exactly the value
// it was made from; the rare value whose text would not read back as itself (a double that is
// not finite, nesting beyond the reader's limit) is kept as a tree instead.

#include <optional>
#include <string>
#include <variant>

#include "json/value.hpp"

namespace json {

// The compact text of `value` when it reads back as exactly `value`; none otherwise.
std::optional<std::string> exact_compact_text(const Value& value);

class CompactValue {
 public:
  explicit CompactValue(const Value& value);

  Value value() const;

  friend bool operator==(const CompactValue&, const CompactValue&) = default;

 private:
  std::variant<std::string, Value> form_;
};

}  // namespace json
