/*
 * Turns database errors and stored column values into repository results, with Storage as the kind
 * of each failure. The float parser checks the form of the text itself and only then leaves the
 * conversion to the standard library, so what it accepts is decided here.
 */
#include "repositories/postgres/storage_error.hpp"

#include <cctype>
#include <charconv>
#include <cstdlib>
#include <limits>
#include <string>

namespace repositories {
namespace {

// `lower` must already be in lower case, since only `text` is folded. The cast is needed because
// std::tolower is undefined for negative char values.
bool equals_ignoring_case(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != lower[i]) return false;
  }
  return true;
}

// Expects the whole input, sign included: "" gets the first message, a lone "+" the second.
RepositoryError float_storage_error(std::string_view text) {
  return RepositoryError::storage(text.empty() ? "cannot parse float from empty string"
                                               : "invalid float literal");
}

}  // namespace

RepositoryError storage_error(const pg::Error& error) {
  return RepositoryError::storage(error.message);
}

RepositoryResult<std::uint64_t> read_version(const pg::Row& row) {
  const auto version = row.required<std::int64_t>("version");
  if (!version) return std::unexpected(storage_error(version.error()));
  if (*version < 0) {
    return std::unexpected(
        RepositoryError::storage("stored version is negative: " + std::to_string(*version)));
  }
  return static_cast<std::uint64_t>(*version);
}

RepositoryResult<double> parse_float_text(std::string_view text) {
  std::string_view rest = text;
  bool negative = false;
  // The sign is taken off because std::from_chars accepts no leading '+'. It is multiplied back in
  // at the end, so "-0" gives -0.0.
  if (!rest.empty() && (rest.front() == '+' || rest.front() == '-')) {
    negative = rest.front() == '-';
    rest.remove_prefix(1);
  }
  const double sign = negative ? -1.0 : 1.0;
  if (equals_ignoring_case(rest, "inf") || equals_ignoring_case(rest, "infinity")) {
    return sign * std::numeric_limits<double>::infinity();
  }
  // A sign before "nan" is accepted and has no effect.
  if (equals_ignoring_case(rest, "nan")) return std::numeric_limits<double>::quiet_NaN();

  // Digits, an optional fraction and an optional exponent; at least one digit before the
  // exponent.
  std::size_t at = 0;
  // Counts the digits on both sides of the point together, so "5." and ".5" pass but "." does not.
  std::size_t digits = 0;
  while (at < rest.size() && std::isdigit(static_cast<unsigned char>(rest[at]))) ++at, ++digits;
  if (at < rest.size() && rest[at] == '.') {
    ++at;
    while (at < rest.size() && std::isdigit(static_cast<unsigned char>(rest[at]))) ++at, ++digits;
  }
  if (digits == 0) return std::unexpected(float_storage_error(text));
  if (at < rest.size() && (rest[at] == 'e' || rest[at] == 'E')) {
    ++at;
    if (at < rest.size() && (rest[at] == '+' || rest[at] == '-')) ++at;
    std::size_t exponent_digits = 0;
    while (at < rest.size() && std::isdigit(static_cast<unsigned char>(rest[at]))) {
      ++at;
      ++exponent_digits;
    }
    if (exponent_digits == 0) return std::unexpected(float_storage_error(text));
  }
  // The whole text must be used up: "1.5x" and "1.5 " stop at index 3 of 4 and fail.
  if (at != rest.size()) return std::unexpected(float_storage_error(text));

  double value = 0.0;
  // When the number is out of range, from_chars leaves `value` unchanged, hence the second
  // conversion below: "1e999" becomes infinity and "1e-999" zero. The string copy supplies the
  // terminating null that strtod needs and a view does not promise.
  const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
  if (error == std::errc::result_out_of_range) {
    // Beyond the double range: infinity or zero, as strtod rounds it.
    value = std::strtod(std::string(rest).c_str(), nullptr);
  } else if (error != std::errc{} || end != rest.data() + rest.size()) {
    return std::unexpected(float_storage_error(text));
  }
  return sign * value;
}

}  // namespace repositories
