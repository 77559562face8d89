/*
 * Walks a compile-time tuple of member pointers to turn C++ structs into JSON and back. Reading
 * goes through read_into, which picks a branch by the member's C++ type and recurses into
 * optionals, lists and nested records; it is templated on a source, so one set of rules serves
 * both a built Value and a tree with text positions. A failure travels up as an optional string,
 * empty meaning success, and the first one ends the read. Writing has two parallel recursions,
 * write_member for text and member_value for a Value, and both ask is_written which members of a
 * record appear.
 */
#pragma once
// Records described once, read from and written to JSON by the same description.
//
// A record T is described by specializing Record<T>:
//   template <> struct Record<Price> {
//     static constexpr std::string_view name = "Price";
//     static constexpr auto members = std::tuple{
//         json::required("currency", &Price::currency),
//         json::required("amount", &Price::amount)};
//   };
// From it come read<T> (object and positional forms, with the fixed failure messages),
// to_value<T> (a JSON value, keys sorted), write_compact<T> (compact text in declaration
// order), expecting texts, and the input schemas.
//
// Member kinds follow the C++ type: std::string (text), bool, double, std::uint32_t,
// std::int32_t, std::uint64_t, std::int64_t, std::vector<X> (list), std::optional<X>
// (optional member), an Enumeration, another described record, or json::Value (any value).
// A member with a default takes the value that T{} holds.

#include <algorithm>
#include <array>
#include <bitset>
#include <cmath>
#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "json/describe.hpp"
#include "json/enumeration.hpp"
#include "json/parse.hpp"
#include "json/value.hpp"
#include "json/write.hpp"

namespace json {

// The readers test only for kRequired. An absent kOptional or kDefault member is left as T{} made
// it, while a null that is present still goes to read_into and fails unless the member's type
// takes null.
enum class Presence : std::uint8_t { kRequired, kOptional, kDefault };

template <class T, class M>
struct Field {
  using Owner = T;
  using Type = M;
  // A view, so the characters must outlive the description, as a string literal does. write_record
  // puts the name between quotes without escaping it, so it must need no escaping in JSON.
  std::string_view name;
  M T::*member;
  Presence presence;
  // Has an effect only when M is a std::optional; is_written ignores it for other types.
  bool absent_as_null = false;   // an absent optional member is written as null
  // Has an effect only when M itself is a std::vector; a list inside a std::optional is not
  // covered.
  bool omit_when_empty = false;  // a list member is left out when it is empty
};

// M may itself be a std::optional: the key must then be there, but its value may be null.
template <class T, class M>
constexpr Field<T, M> required(std::string_view name, M T::*member) {
  return {name, member, Presence::kRequired};
}
// The parameter type makes this compile only for std::optional members; a plain member that may be
// absent needs with_default.
template <class T, class M>
constexpr Field<T, std::optional<M>> optional(std::string_view name, std::optional<M> T::*member) {
  return {name, member, Presence::kOptional};
}
template <class T, class M>
constexpr Field<T, M> with_default(std::string_view name, M T::*member) {
  return {name, member, Presence::kDefault};
}
// Takes the field by value and returns the changed copy, so it wraps another call inside a
// constexpr tuple: null_when_absent(optional("note", &T::note)).
template <class F>
constexpr F null_when_absent(F field) {
  field.absent_as_null = true;
  return field;
}
template <class F>
constexpr F omitted_when_empty(F field) {
  field.omit_when_empty = true;
  return field;
}

// Left undefined on purpose of the concept below: without a specialization the names it asks for
// do not exist and T is simply not Described. A specialization must be declared before T is first
// used as a record.
template <class T>
struct Record;

template <class T>
concept Described = requires {
  { Record<T>::name } -> std::convertible_to<std::string_view>;
  Record<T>::members;
};

// These traits match the bare type only; a const or reference type gives false. The functions
// below deduce M without either.
template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {};

// "struct Price".
template <Described T>
std::string expecting_text() {
  return std::string("struct ").append(Record<T>::name);
}

template <Described T>
constexpr std::size_t member_count() {
  return std::tuple_size_v<std::remove_cvref_t<decltype(Record<T>::members)>>;
}

// "struct Price with 2 elements"; "struct GetListingInput with 1 element".
template <Described T>
std::string positional_text() {
  constexpr std::size_t n = member_count<T>();
  std::string text = expecting_text<T>();
  text.append(" with ").append(std::to_string(n)).append(n == 1 ? " element" : " elements");
  return text;
}

template <class F>
void for_each_member(F&& f, auto const& members) {
  // The comma fold calls f strictly in declaration order, and callers rely on this when they count
  // an index alongside. It cannot stop early, so a caller that is done has to make its remaining
  // calls do nothing.
  std::apply([&](auto const&... field) { (f(field), ...); }, members);
}

namespace detail {

// Calls on_match(field, index) for the member named `key`; returns whether there is one.
template <class Tuple, class F>
bool find_member(const Tuple& members, std::string_view key, F&& on_match) {
  return std::apply(
      [&](auto const&... field) {
        std::size_t index = 0;
        // The || fold stops at the first match, and each mismatch before it adds one, so index is
        // the declaration position. With members currency and amount, the key "amount" fails once,
        // index becomes 1, and on_match gets 1.
        return ((field.name == key ? (on_match(field, index), true) : (++index, false)) || ...);
      },
      members);
}

// Uniform access to the two sources a record is read from: a JSON value (no positions,
// keys unique and sorted) and a tree parsed straight from text (positions, keys in text
// order with repeats kept).
struct ValueSource {
  // Not owned; the Value must outlive the source and every source made from it. The methods are
  // const because only this pointer is, yet the take_ methods empty the node, so each node is to
  // be taken once.
  Value* node;

  Kind kind() const { return node->kind(); }
  std::string describe() const { return json::describe(*node); }
  std::string fail(std::string message) const { return message; }
  // There is no position to add, so the index is unused; the method exists so that read_record
  // compiles for both sources.
  std::string fail_at_key(std::size_t, std::string message) const { return message; }
  bool as_bool() const { return node->as_bool(); }
  std::uint64_t as_unsigned() const { return node->as_unsigned(); }
  std::int64_t as_negative() const { return node->as_negative(); }
  double as_double() const { return node->as_double(); }
  double as_double_exact() const { return node->as_double_exact(); }
  std::string take_string() const { return std::move(node->as_string()); }
  Value take_value() const { return std::move(*node); }
  std::size_t size() const {
    // Anything but an array is treated as an object, so the kind must be checked before calling
    // this.
    return node->is_array() ? node->as_array().size() : node->as_object().size();
  }
  ValueSource element(std::size_t i) const { return {&node->as_array()[i]}; }
  std::string_view key(std::size_t i) const { return (node->as_object().begin() + i)->first; }
  ValueSource member(std::size_t i) const { return {&(node->as_object().begin() + i)->second}; }
};

struct TextSource {
  TextNode* node;

  // Borrows ParseError's formatting, so that messages about members and about syntax carry the
  // position in the same form.
  static std::string at(std::string message, Position position) {
    return ParseError{std::move(message), position}.text();
  }
  Kind kind() const { return node->kind; }
  std::string describe() const { return json::describe(*node); }
  std::string fail(std::string message) const { return at(std::move(message), node->end); }
  std::string fail_at_key(std::size_t i, std::string message) const {
    // key_ends runs parallel to members, so the message points at the closing quote of this
    // occurrence of the key, not at the end of the object.
    return at(std::move(message), node->key_ends[i]);
  }
  bool as_bool() const { return node->scalar.as_bool(); }
  std::uint64_t as_unsigned() const { return node->scalar.as_unsigned(); }
  std::int64_t as_negative() const { return node->scalar.as_negative(); }
  double as_double() const { return node->scalar.as_double(); }
  double as_double_exact() const { return node->scalar.as_double_exact(); }
  std::string take_string() const { return std::move(node->scalar.as_string()); }
  // The conversion keeps the last of any repeated keys, so repeats inside a member of type
  // json::Value are not refused, unlike repeats of a described member.
  Value take_value() const { return to_value(std::move(*node)); }
  std::size_t size() const {
    return node->kind == Kind::kArray ? node->elements.size() : node->members.size();
  }
  TextSource element(std::size_t i) const { return {&node->elements[i]}; }
  std::string_view key(std::size_t i) const { return node->members[i].first; }
  TextSource member(std::size_t i) const { return {&node->members[i].second}; }
};

using Failure = std::optional<std::string>;

template <class S>
std::string invalid_type(const S& source, std::string_view expected) {
  return source.fail("invalid type: " + source.describe() + ", expected " + std::string(expected));
}

// Compares in 64 bits before narrowing, so an out-of-range number is reported with its own digits
// and is not wrapped. out is written only on success.
template <class I, class S>
Failure read_integer(const S& source, I& out, std::string_view kind_name) {
  auto invalid_value = [&](std::string digits) {
    return source.fail("invalid value: integer `" + digits + "`, expected " +
                       std::string(kind_name));
  };
  switch (source.kind()) {
    case Kind::kUnsigned: {
      const std::uint64_t v = source.as_unsigned();
      if (v > static_cast<std::uint64_t>(std::numeric_limits<I>::max())) {
        return invalid_value(std::to_string(v));
      }
      out = static_cast<I>(v);
      return std::nullopt;
    }
    case Kind::kNegative: {
      const std::int64_t v = source.as_negative();
      // An unsigned target refuses a negative number without comparing; the lower bound matters
      // only for signed types.
      if constexpr (std::is_unsigned_v<I>) {
        return invalid_value(std::to_string(v));
      } else {
        // For std::int32_t, -2147483648 passes and -2147483649 is refused. For std::int64_t the
        // test cannot hold.
        if (v < static_cast<std::int64_t>(std::numeric_limits<I>::min())) {
          return invalid_value(std::to_string(v));
        }
        out = static_cast<I>(v);
        return std::nullopt;
      }
    }
    default:
      // Doubles end here too: 1.0 has a fraction, so the parser makes it a double, and it is
      // refused as a wrong type even though its value is whole.
      return invalid_type(source, kind_name);
  }
}

// Declared ahead because read_record and read_into call each other for nested records.
template <class S, class M>
Failure read_into(const S& source, M& out);

// Accepts an enumerator either as a string, "Red", or as an object with that one key and a null
// value, {"Red": null}. The name is checked first, so an unknown name is reported before a value
// that is not null.
template <Enumeration E, class S>
Failure read_enum(const S& source, E& out) {
  std::string name;
  std::optional<S> attached;
  switch (source.kind()) {
    case Kind::kString:
      name = source.take_string();
      break;
    case Kind::kObject:
      // Refuses the empty object as well as one with several keys, which also makes index 0 below
      // valid.
      if (source.size() != 1)
        return source.fail("invalid value: map, expected map with a single key");
      // The key is only a view into the node, so it is copied, whereas the string case above can
      // move its text out.
      name = std::string(source.key(0));
      attached = source.member(0);
      break;
    default:
      return invalid_type(source, "string or map");
  }
  const std::optional<E> value = from_text<E>(name);
  if (!value) return source.fail(unknown_variant_message<E>(name));
  if (attached && attached->kind() != Kind::kNull) return invalid_type(*attached, "unit");
  out = *value;
  return std::nullopt;
}

// The name of the first member of T, in declaration order, that is required and not `seen`.
template <Described T>
std::optional<std::string_view> first_missing_required(const std::bitset<member_count<T>()>& seen) {
  std::optional<std::string_view> missing;
  std::size_t index = 0;
  for_each_member(
      [&](auto const& field) {
        // index has to follow declaration order, since that is how find_member numbered the bits
        // in seen.
        if (!missing && field.presence == Presence::kRequired && !seen.test(index)) {
          missing = field.name;
        }
        ++index;
      },
      Record<T>::members);
  return missing;
}

// Takes an object, with members in any order, or an array, with members by declaration position.
// On failure out may be partly filled; read and read_text drop it in that case.
template <Described T, class S>
Failure read_record(const S& source, T& out) {
  const auto& members = Record<T>::members;
  constexpr std::size_t count = member_count<T>();
  static_assert(count <= 64);
  if (source.kind() == Kind::kObject) {
    std::bitset<count> seen;
    const std::size_t size = source.size();
    for (std::size_t i = 0; i < size; ++i) {
      Failure failure;
      // The result is ignored, so a key that the description does not name is skipped and its
      // value is not looked at.
      find_member(members, source.key(i), [&](auto const& field, std::size_t index) {
        // Tested before reading, so a repeat fails without overwriting the first value. The bit is
        // set even when the value is null: presence of the key is what counts.
        if (seen.test(index)) {
          failure = source.fail_at_key(i, "duplicate field `" + std::string(field.name) + "`");
        } else {
          seen.set(index);
          failure = read_into(source.member(i), out.*field.member);
        }
      });
      if (failure) return failure;
    }
    // Runs after every key was read, so a wrong type in a member that is present is reported
    // before a missing one.
    if (const std::optional<std::string_view> missing = first_missing_required<T>(seen)) {
      return source.fail("missing field `" + std::string(*missing) + "`");
    }
    return std::nullopt;
  }
  if (source.kind() == Kind::kArray) {
    const std::size_t size = source.size();
    Failure failure;
    std::size_t index = 0;
    for_each_member(
        [&](auto const& field) {
          // The walk cannot be broken off, so after a failure the remaining members return here
          // and the first message is kept.
          if (failure) return;
          if (index < size) {
            failure = read_into(source.element(index), out.*field.member);
          } else if (field.presence == Presence::kRequired) {
            // For a two-member Price, ["EUR"] fills index 0; index 1 is past the end and required,
            // which gives "invalid length 1, expected struct Price with 2 elements". Optional and
            // default members past the end keep their T{} value.
            failure = source.fail("invalid length " + std::to_string(index) + ", expected " +
                                  positional_text<T>());
          }
          ++index;
        },
        members);
    if (failure) return failure;
    // Extra elements are refused only after the described ones were read: three elements for two
    // members give "invalid length 3", unless one of the first two failed already.
    if (size > count) {
      return source.fail("invalid length " + std::to_string(size) +
                         ", expected fewer elements in array");
    }
    return std::nullopt;
  }
  return invalid_type(source, expecting_text<T>());
}

template <class S, class M>
Failure read_into(const S& source, M& out) {
  // Tested first so that null means absent for any wrapped type. This includes an optional
  // json::Value, which becomes empty and does not hold a null.
  if constexpr (IsOptional<M>::value) {
    if (source.kind() == Kind::kNull) {
      out.reset();
      return std::nullopt;
    }
    // Read into a separate object, so out keeps its old content when the inner read fails.
    typename M::value_type inner{};
    if (Failure failure = read_into(source, inner)) return failure;
    out = std::move(inner);
    return std::nullopt;
  } else if constexpr (std::is_same_v<M, std::string>) {
    if (source.kind() != Kind::kString) return invalid_type(source, "a string");
    out = source.take_string();
    return std::nullopt;
  } else if constexpr (std::is_same_v<M, bool>) {
    if (source.kind() != Kind::kBool) return invalid_type(source, "a boolean");
    out = source.as_bool();
    return std::nullopt;
  } else if constexpr (std::is_same_v<M, double>) {
    // Whole numbers are accepted as well, so 3 fills a double member just as 3.0 does.
    if (source.kind() != Kind::kUnsigned && source.kind() != Kind::kNegative &&
        source.kind() != Kind::kDouble) {
      return invalid_type(source, "f64");
    }
    out = source.as_double();
    return std::nullopt;
  } else if constexpr (std::is_same_v<M, std::uint32_t>) {
    return read_integer(source, out, "u32");
  } else if constexpr (std::is_same_v<M, std::int32_t>) {
    return read_integer(source, out, "i32");
  } else if constexpr (std::is_same_v<M, std::uint64_t>) {
    return read_integer(source, out, "u64");
  } else if constexpr (std::is_same_v<M, std::int64_t>) {
    return read_integer(source, out, "i64");
  } else if constexpr (IsVector<M>::value) {
    if (source.kind() != Kind::kArray) return invalid_type(source, "a sequence");
    const std::size_t size = source.size();
    // A list that is present replaces whatever default T{} put in the member; it is not appended
    // to it.
    out.clear();
    out.reserve(size);
    for (std::size_t i = 0; i < size; ++i) {
      // A fresh element each time, so members absent from one list entry take their defaults and
      // not the previous entry's values.
      typename M::value_type element{};
      if (Failure failure = read_into(source.element(i), element)) return failure;
      out.push_back(std::move(element));
    }
    return std::nullopt;
  } else if constexpr (Enumeration<M>) {
    return read_enum(source, out);
  } else if constexpr (Described<M>) {
    return read_record(source, out);
  } else if constexpr (std::is_same_v<M, Value>) {
    // No kind check: any value fits, null included.
    out = source.take_value();
    return std::nullopt;
  } else {
    // The condition depends on M, so it fails only when this branch is instantiated for an
    // unsupported type, not whenever the header is included.
    static_assert(sizeof(M) == 0, "member kind without a JSON form");
  }
}

template <class M>
void write_member(const M& value, std::string& out);

// Decides presence for both writers, so text and Value agree on which members a record shows. An
// empty optional appears only with absent_as_null, and an empty list disappears only with
// omit_when_empty.
template <class F, class M>
bool is_written(const F& field, const M& value) {
  if constexpr (IsOptional<M>::value) {
    if (!value.has_value()) return field.absent_as_null;
  }
  if constexpr (IsVector<M>::value) {
    if (field.omit_when_empty && value.empty()) return false;
  }
  return true;
}

template <Described T>
void write_record(const T& record, std::string& out) {
  out.push_back('{');
  bool first = true;
  for_each_member(
      [&](auto const& field) {
        const auto& value = record.*field.member;
        if (!is_written(field, value)) return;
        // first changes only once a member is really written, so skipped leading members leave no
        // stray comma: with an absent first member the text is {"amount":5}.
        if (!first) out.push_back(',');
        first = false;
        out.push_back('"');
        out.append(field.name);
        out.append(std::string_view("\":"));
        write_member(value, out);
      },
      Record<T>::members);
  out.push_back('}');
}

template <class M>
void write_member(const M& value, std::string& out) {
  if constexpr (IsOptional<M>::value) {
    if (value) {
      write_member(*value, out);
    } else {
      // Reached for members marked absent_as_null and for empty optionals inside a list, where the
      // element must keep its place, as in [1,null,2].
      out.append(std::string_view("null"));
    }
  } else if constexpr (std::is_same_v<M, std::string>) {
    write_string(value, out);
  } else if constexpr (std::is_same_v<M, bool>) {
    // Must come before the integral branch, because bool is an integral type too and would be
    // written as a number.
    out.append(value ? std::string_view("true") : std::string_view("false"));
  } else if constexpr (std::is_same_v<M, double>) {
    write_double(value, out);
  } else if constexpr (std::is_integral_v<M>) {
    // Wider than reading: any integral type can be written, but read_into knows only the four
    // fixed-width ones.
    write_integer(value, out);
  } else if constexpr (IsVector<M>::value) {
    out.push_back('[');
    bool first = true;
    for (const auto& element : value) {
      if (!first) out.push_back(',');
      first = false;
      write_member(element, out);
    }
    out.push_back(']');
  } else if constexpr (Enumeration<M>) {
    out.push_back('"');
    // Written without escaping, so an enumerator's text must need none.
    out.append(to_text(value));
    out.push_back('"');
  } else if constexpr (Described<M>) {
    write_record(value, out);
  } else if constexpr (std::is_same_v<M, Value>) {
    write_compact(value, out);
  } else {
    static_assert(sizeof(M) == 0, "member kind without a JSON form");
  }
}

template <class M>
Value member_value(const M& value);

// The member names of T and their declaration positions in key order, worked out at compile time
// so that a record's value is built with its keys in order and no sorting.
template <Described T>
struct KeyOrder {
  // Stays in declaration order; only positions is arranged by key. For currency, amount the names
  // are {currency, amount} and the positions {1, 0}.
  std::array<std::string_view, member_count<T>()> names{};
  std::array<std::size_t, member_count<T>()> positions{};
};

template <Described T>
constexpr KeyOrder<T> key_order() {
  KeyOrder<T> order;
  std::size_t next = 0;
  // The comma fold runs left to right, so next++ gives each name its declaration index.
  std::apply([&](auto const&... field) { ((order.names[next++] = field.name), ...); },
             Record<T>::members);
  for (std::size_t i = 0; i < order.positions.size(); ++i) order.positions[i] = i;
  // Sorts the indexes, not the names, so each one still finds both its name and its slot in
  // record_value. string_view compares bytes just as std::string does.
  std::sort(order.positions.begin(), order.positions.end(),
            [&](std::size_t a, std::size_t b) { return order.names[a] < order.names[b]; });
  return order;
}

// Works in two passes: the first fills one slot per member in declaration order, the second
// collects the slots in key order.
template <Described T>
Value record_value(const T& record) {
  static constexpr KeyOrder<T> kOrder = key_order<T>();
  // An empty slot means the member is left out, which differs from a slot holding a null Value;
  // that one is written as null.
  std::array<std::optional<Value>, member_count<T>()> values;
  std::size_t position = 0;
  for_each_member(
      [&](auto const& field) {
        const auto& value = record.*field.member;
        if (is_written(field, value)) values[position] = member_value(value);
        // Advances for skipped members too; otherwise later values would land under the wrong
        // names.
        ++position;
      },
      Record<T>::members);
  std::vector<Object::Member> members;
  members.reserve(member_count<T>());
  for (const std::size_t at : kOrder.positions) {
    if (values[at]) members.emplace_back(std::string(kOrder.names[at]), std::move(*values[at]));
  }
  return Object::from_unsorted(std::move(members));  // in order already: checked, not sorted
}

template <class M>
Value member_value(const M& value) {
  if constexpr (IsOptional<M>::value) {
    return value ? member_value(*value) : Value();
  } else if constexpr (std::is_same_v<M, double>) {
    // JSON has no form for infinity or NaN, so such a double becomes null.
    return std::isfinite(value) ? Value(value) : Value();
  } else if constexpr (std::is_same_v<M, std::string> || std::is_same_v<M, bool> ||
                       std::is_integral_v<M>) {
    return Value(value);
  } else if constexpr (IsVector<M>::value) {
    Array array;
    array.reserve(value.size());
    for (const auto& element : value) array.push_back(member_value(element));
    return Value(std::move(array));
  } else if constexpr (Enumeration<M>) {
    return Value(std::string(to_text(value)));
  } else if constexpr (Described<M>) {
    return record_value(value);
  } else if constexpr (std::is_same_v<M, Value>) {
    // Copies the whole value, since the record is const here; reading moves it instead.
    return value;
  } else {
    static_assert(sizeof(M) == 0, "member kind without a JSON form");
  }
}

}  // namespace detail

// Reads any member kind (record, enumeration, list, scalar) from a JSON value, which is consumed.
template <class T>
[[nodiscard]] std::expected<T, std::string> read(Value value) {
  // Value-initialized, so members missing from the input already hold their defaults before
  // anything is read.
  T out{};
  if (auto failure = detail::read_into(detail::ValueSource{&value}, out)) {
    return std::unexpected(std::move(*failure));
  }
  return out;
}

// Reads straight from JSON text: repeated members are refused and every message carries
// " at line L column C".
template <class T>
[[nodiscard]] std::expected<T, std::string> read_text(std::string_view text) {
  auto tree = parse_text_tree(text);
  // The whole text is parsed before any member is read, so a syntax error anywhere is reported
  // ahead of a wrong member.
  if (!tree) return std::unexpected(tree.error().text());
  T out{};
  // The source points into the local tree, and strings are moved out of it, so the result does not
  // depend on the tree after return.
  if (auto failure = detail::read_into(detail::TextSource{&*tree}, out)) {
    return std::unexpected(std::move(*failure));
  }
  return out;
}

// The JSON value of a record (serialize_to_value): absent optional members left out.
template <class T>
Value to_value(const T& value) {
  return detail::member_value(value);
}

// Appends the compact text of a record, list or scalar in declaration order.
template <class T>
void write_compact(const T& value, std::string& out) requires(!std::is_same_v<T, Value>) {
  // The constraint on T leaves json::Value to the separate overload that write_member itself calls
  // for that type.
  detail::write_member(value, out);
}

template <class T>
std::string to_compact_text(const T& value) {
  std::string out;
  // Only a starting capacity that spares the first few reallocations; longer text still grows the
  // string.
  out.reserve(128);
  detail::write_member(value, out);
  return out;
}

// Writes one member of a compact object: "," unless first, the name, ":" and the value.
class CompactObjectWriter {
 public:
  // Opens the object at once, and only close() ends it, so close() must be called exactly once,
  // after the last member. The string must outlive the writer.
  explicit CompactObjectWriter(std::string& out) : out_(out) { out_.push_back('{'); }
  template <class M>
  CompactObjectWriter& field(std::string_view name, const M& value) {
    key(name);
    // There is no Field here and is_written is not asked, so an empty optional is written as null
    // and an empty list as [].
    detail::write_member(value, out_);
    return *this;
  }
  // Writes the separator and the key; the caller appends the value.
  std::string& key(std::string_view name) {
    // Call key only when the previous member's value is complete: the separator depends on first_
    // alone, and nothing checks that a value was appended.
    if (!first_) out_.push_back(',');
    first_ = false;
    write_string(name, out_);
    out_.push_back(':');
    return out_;
  }
  void close() { out_.push_back('}'); }

 private:
  std::string& out_;
  bool first_ = true;
};

}  // namespace json
