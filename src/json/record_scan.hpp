#pragma once
// Reading a described record straight from JSON text, without a value tree, for the common case
// only: members that appear once each, strings without escapes, and nothing the record's reader
// would refuse. Anything else is left to json::read on the parsed value, so that what a refusal
// says is decided in one place: where both readers give a record, they give the same one.
//
// The text is a CheckedText, as a call's arguments are once the line that carries them has been
// checked: the scanner does not check the bytes of the strings it copies again.
//
//   std::optional<T> quick = json::scan_record<T>(arguments);  // none: read the parsed value

#include <bitset>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "json/checked_text.hpp"
#include "json/enumeration.hpp"
#include "json/parse.hpp"
#include "json/record.hpp"
#include "json/value.hpp"

namespace json {
namespace detail {

// A cursor over JSON text. Each step skips the blanks before its token and says whether the
// token was what the step reads; on a false step the cursor's place is unspecified.
class TextScanner {
 public:
  explicit TextScanner(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

  // Takes `c` when it is the next byte.
  bool take(char c);
  // The bytes of a string without escapes.
  std::optional<std::string_view> plain_string();
  bool take_null();
  std::optional<bool> boolean();
  // A number token, read by json::parse.
  std::optional<Value> number();
  // The text of the next value, whatever it is, checked by the rules of json::parse.
  std::optional<std::string_view> value_text();
  // Only blanks are left.
  bool at_end();

 private:
  void skip_blanks();
  bool take_word(std::string_view word);

  const char* p_;
  const char* end_;
};

// Sets `out` to a string's bytes with the room that json::parse gives a string (see
// long_string_room.hpp).
void assign_string_read(std::string_view bytes, std::string& out);

template <class M>
bool scan_into(TextScanner& scanner, M& out);

template <Described T>
bool scan_record(TextScanner& scanner, T& out) {
  constexpr std::size_t count = member_count<T>();
  if (!scanner.take('{')) return false;
  std::bitset<count> seen;
  if (!scanner.take('}')) {
    do {
      const std::optional<std::string_view> key = scanner.plain_string();
      if (!key || !scanner.take(':')) return false;
      bool read = true;
      const bool known =
          find_member(Record<T>::members, *key, [&](auto const& field, std::size_t index) {
            read = !seen.test(index) && scan_into(scanner, out.*field.member);
            seen.set(index);
          });
      if (!known) read = scanner.value_text().has_value();
      if (!read) return false;
    } while (scanner.take(','));
    if (!scanner.take('}')) return false;
  }
  return !first_missing_required<T>(seen).has_value();
}

template <class M>
bool scan_into(TextScanner& scanner, M& out) {
  if constexpr (IsOptional<M>::value) {
    if (scanner.take_null()) {
      out.reset();
      return true;
    }
    typename M::value_type inner{};
    if (!scan_into(scanner, inner)) return false;
    out = std::move(inner);
    return true;
  } else if constexpr (std::is_same_v<M, std::string>) {
    const std::optional<std::string_view> bytes = scanner.plain_string();
    if (!bytes) return false;
    assign_string_read(*bytes, out);
    return true;
  } else if constexpr (std::is_same_v<M, bool>) {
    const std::optional<bool> value = scanner.boolean();
    if (!value) return false;
    out = *value;
    return true;
  } else if constexpr (std::is_arithmetic_v<M>) {
    std::optional<Value> number = scanner.number();
    return number && !read_into(ValueSource{&*number}, out).has_value();
  } else if constexpr (IsVector<M>::value) {
    if (!scanner.take('[')) return false;
    out.clear();
    if (scanner.take(']')) return true;
    do {
      typename M::value_type element{};
      if (!scan_into(scanner, element)) return false;
      out.push_back(std::move(element));
    } while (scanner.take(','));
    return scanner.take(']');
  } else if constexpr (Enumeration<M>) {
    const std::optional<std::string_view> name = scanner.plain_string();
    if (!name) return false;
    const std::optional<M> value = from_text<M>(*name);
    if (!value) return false;
    out = *value;
    return true;
  } else if constexpr (Described<M>) {
    return scan_record(scanner, out);
  } else if constexpr (std::is_same_v<M, Value>) {
    const std::optional<std::string_view> text = scanner.value_text();
    if (!text) return false;
    std::expected<Value, ParseError> value = parse(*text);
    if (!value) return false;
    out = std::move(*value);
    return true;
  } else {
    static_assert(sizeof(M) == 0, "member kind without a JSON form");
  }
}

}  // namespace detail

// The record in `text`, read without a value tree; none when the text is not a plain case (see
// above) and json::read of its parsed value must decide.
template <Described T>
std::optional<T> scan_record(const CheckedText& text) {
  detail::TextScanner scanner(text.text());
  T out{};
  if (!detail::scan_record(scanner, out) || !scanner.at_end()) return std::nullopt;
  return out;
}

}  // namespace json
