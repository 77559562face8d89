#pragma once
// Hash maps keyed by text that can be searched with a std::string_view without a copy.

#include <functional>
#include <string>
#include <unordered_map>

#include "repositories/memory/seeded_hash.hpp"

namespace repositories {

// Keys are compared byte for byte and hashed with the map's own random seed.
template <class Mapped>
using TextMap = std::unordered_map<std::string, Mapped, SeededTextHash, std::equal_to<>>;

}  // namespace repositories
