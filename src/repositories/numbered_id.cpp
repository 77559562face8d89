#include "repositories/numbered_id.hpp"

#include <charconv>

namespace repositories {

std::string numbered_id(std::string_view prefix, std::uint64_t number) {
  constexpr std::size_t kMinimumDigits = 6;
  char digits[20];
  const auto end = std::to_chars(digits, digits + sizeof digits, number).ptr;
  const auto count = static_cast<std::size_t>(end - digits);
  std::string id(prefix);
  if (count < kMinimumDigits) id.append(kMinimumDigits - count, '0');
  id.append(digits, count);
  return id;
}

}  // namespace repositories
