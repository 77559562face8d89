#pragma once
// Identifiers that a store numbers: a kind prefix and the number, zero-padded to six digits.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace repositories {

// numbered_id("lease_", 1) is "lease_000001"; longer numbers are written in full
// (numbered_id("rev_", 1234567) is "rev_1234567").
std::string numbered_id(std::string_view prefix, std::uint64_t number);

// The number n for which numbered_id(prefix, n) is `id` byte for byte, or none.
std::optional<std::uint64_t> number_of_id(std::string_view prefix, std::string_view id);

}  // namespace repositories
