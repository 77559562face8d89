/*
 * Converts between a number and its zero-padded id; reading accepts just the texts that writing
 * yields, so that one number never has two ids.
 */
#include "repositories/numbered_id.hpp"

#include <charconv>
#include <system_error>

namespace repositories {
namespace {

constexpr std::size_t kMinimumDigits = 6;

}  // namespace

std::string numbered_id(std::string_view prefix, std::uint64_t number) {
  // The largest 64-bit number, 18446744073709551615, has 20 digits, so to_chars cannot run out of
  // room.
  char digits[20];
  const auto end = std::to_chars(digits, digits + sizeof digits, number).ptr;
  const auto count = static_cast<std::size_t>(end - digits);
  std::string id(prefix);
  if (count < kMinimumDigits) id.append(kMinimumDigits - count, '0');
  id.append(digits, count);
  return id;
}

std::optional<std::uint64_t> number_of_id(std::string_view prefix, std::string_view id) {
  if (!id.starts_with(prefix)) return std::nullopt;
  const std::string_view digits = id.substr(prefix.size());
  // Six digits, zero-padded, or more without a leading zero.
  if (digits.size() < kMinimumDigits || (digits.size() > kMinimumDigits && digits[0] == '0')) {
    return std::nullopt;
  }
  std::uint64_t number = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  // Rejects a number past 64 bits, and text where parsing stops early: "00012x" ends at the x.
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return number;
}

}  // namespace repositories
