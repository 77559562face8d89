#pragma once
// Compact text for values that are stored for long and rarely read back: a fraction of the
// memory of the value tree, provided the text reads back as exactly the same value.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "json/parse.hpp"
#include "json/record.hpp"
#include "json/value.hpp"

namespace json {

// The compact text of `value` when reading it gives back exactly `value`; none for the rare
// value whose text would not (a double that is not finite, nesting beyond the reader's limit,
// text that is not UTF-8), which its holder then keeps as a tree.
std::optional<std::string> exact_compact_text(const Value& value);

// Whether every byte of `text` is below 0x80.
bool is_ascii(std::string_view text);

// Whether `value`, nested `depth` containers deep, holds only finite numbers and ASCII text and
// stays within the reader's nesting limit: then its compact text reads back as itself unread.
bool is_plain(const Value& value, std::size_t depth);

namespace detail {

// The same judgement for a record member written `depth` containers deep.
template <class M>
bool is_plain_member(const M& member, std::size_t depth) {
  if constexpr (IsOptional<M>::value) {
    return !member || is_plain_member(*member, depth);
  } else if constexpr (IsVector<M>::value) {
    if (depth + 1 > kMaxDepth) return false;
    for (const auto& element : member) {
      if (!is_plain_member(element, depth + 1)) return false;
    }
    return true;
  } else if constexpr (Described<M>) {
    if (depth + 1 > kMaxDepth) return false;
    bool plain = true;
    for_each_member(
        [&](auto const& field) {
          plain = plain && is_plain_member(member.*field.member, depth + 1);
        },
        Record<M>::members);
    return plain;
  } else if constexpr (std::is_same_v<M, std::string>) {
    return is_ascii(member);
  } else if constexpr (Enumeration<M>) {
    return is_ascii(to_text(member));
  } else if constexpr (std::is_same_v<M, Value>) {
    return is_plain(member, depth);
  } else {
    return true;  // numbers and booleans; a number that is not finite is null either way
  }
}

}  // namespace detail

// Whether the compact text of `record`, written `depth` containers deep, reads back there as
// exactly to_value(record) without being read: as is_plain, judged on the record's members.
template <Described T>
bool is_plain_record(const T& record, std::size_t depth) {
  return detail::is_plain_member(record, depth);
}

// A compact text of `record` that reads back as exactly to_value(record), or none as
// exact_compact_text(to_value(record)) gives none. Written straight from the record in declaration
// order; the tree is built only for the rare record whose text would need reading to be sure.
template <Described T>
std::optional<std::string> exact_compact_text_of(const T& record) {
  if (is_plain_record(record, 0)) return to_compact_text(record);
  return exact_compact_text(to_value(record));
}

}  // namespace json
