#pragma once
// Compact text for values that are stored for long and rarely read back: a fraction of the
// memory of the value tree, provided the text reads back as exactly the same value.

#include <optional>
#include <string>
#include <string_view>

#include "json/record.hpp"
#include "json/value.hpp"

namespace json {

// The compact text of `value` when reading it gives back exactly `value`; none for the rare
// value whose text would not (a double that is not finite, nesting beyond the reader's limit,
// text that is not UTF-8), which its holder then keeps as a tree.
std::optional<std::string> exact_compact_text(const Value& value);

// Whether every byte of `text` is below 0x80.
bool is_ascii(std::string_view text);

// Whether `value` holds only finite numbers and ASCII text, so that its compact text reads back
// as itself wherever it is nested within the reader's limit.
bool is_plain(const Value& value);

// Whether compact text of plain values reads back without reaching the reader's nesting limit.
bool nests_within_limit(std::string_view compact_text);

namespace detail {

template <class M>
bool embedded_values_are_plain(const M& member) {
  if constexpr (IsOptional<M>::value) {
    return !member || embedded_values_are_plain(*member);
  } else if constexpr (IsVector<M>::value) {
    for (const auto& element : member) {
      if (!embedded_values_are_plain(element)) return false;
    }
    return true;
  } else if constexpr (Described<M>) {
    bool plain = true;
    for_each_member(
        [&](auto const& field) {
          plain = plain && embedded_values_are_plain(member.*field.member);
        },
        Record<M>::members);
    return plain;
  } else if constexpr (std::is_same_v<M, Value>) {
    return is_plain(member);
  } else {
    return true;
  }
}

}  // namespace detail

// A compact text of `record` that reads back as exactly to_value(record), or none as
// exact_compact_text(to_value(record)) gives none. Written straight from the record in declaration
// order; the tree is built only for the rare record whose text would need reading to be sure.
template <Described T>
std::optional<std::string> exact_compact_text_of(const T& record) {
  std::string text = to_compact_text(record);
  if (is_ascii(text) && nests_within_limit(text) && detail::embedded_values_are_plain(record)) {
    return text;
  }
  return exact_compact_text(to_value(record));
}

}  // namespace json
