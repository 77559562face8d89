#pragma once
// The compact JSON writer: no blanks, object members in key order, numbers by their kind,
// doubles in their shortest round-trip form.

#include <charconv>
#include <concepts>
#include <string>
#include <string_view>

#include "json/value.hpp"

namespace json {

// Appends `text` between double quotes, escaping the double quote, the backslash and the
// bytes below 0x20 (\b \t \n \f \r, others as \u00xx); every other byte is copied.
void write_string(std::string_view text, std::string& out);

// Turns `text` into `before`, `text` written as by write_string, then `after`. When text's buffer
// has room for the result, it is written there: a text of megabytes is escaped without a second
// buffer as long as it.
void wrap_as_string(std::string& text, std::string_view before, std::string_view after);

// Appends the shortest digits that read back as `d`: plain decimal with at least one digit
// after the point for magnitudes in [1e-5, 1e16) ("150.0", "0.00001"), scientific otherwise
// ("1e16", "1.5e-7"); "0.0" and "-0.0" for zeros; null when not finite.
void write_double(double d, std::string& out);

// Appends the decimal digits of an integer, with a leading '-' when negative.
template <std::integral Integer>
void write_integer(Integer value, std::string& out) {
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, result.ptr);
}

void write_compact(const Value& v, std::string& out);
std::string to_compact(const Value& v);

}  // namespace json
