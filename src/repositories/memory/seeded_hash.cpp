#include "repositories/memory/seeded_hash.hpp"

#include <xxhash.h>

#include <atomic>
#include <random>

namespace repositories {
namespace {

std::uint64_t process_key() {
  static const std::uint64_t key = [] {
    std::random_device source;
    const auto high = static_cast<std::uint64_t>(source());
    return (high << 32) ^ static_cast<std::uint64_t>(source());
  }();
  return key;
}

// Counts the hashers made; each derives its seed from its own number.
std::atomic<std::uint64_t> hashers_made{0};

}  // namespace

SeededTextHash::SeededTextHash() {
  const std::uint64_t number = hashers_made.fetch_add(1, std::memory_order_relaxed);
  seed_ = XXH3_64bits_withSeed(&number, sizeof number, process_key());
}

std::size_t SeededTextHash::operator()(std::string_view text) const noexcept {
  return static_cast<std::size_t>(XXH3_64bits_withSeed(text.data(), text.size(), seed_));
}

std::size_t SeededTextHash::of_parts(std::initializer_list<std::string_view> parts) const noexcept {
  // Each part's hash seeds the next, so moving bytes across a boundary changes the result.
  std::uint64_t hash = seed_;
  for (const std::string_view part : parts) {
    hash = XXH3_64bits_withSeed(part.data(), part.size(), hash);
  }
  return static_cast<std::size_t>(hash);
}

}  // namespace repositories
