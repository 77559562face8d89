#include "repositories/memory/hash_positions.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <set>

namespace repositories {
namespace {

std::set<std::size_t> positions_of(const HashPositions& index, std::uint64_t hash) {
  std::set<std::size_t> found;
  index.any_of(hash, [&](std::size_t position) {
    found.insert(position);
    return false;
  });
  return found;
}

// Through many growths, every hash keeps all its positions and only those, hashes that share
// their low bits included.
TEST(HashPositions, KeepsEveryPositionOfEveryHashAcrossGrowth) {
  constexpr std::size_t kHashes = 5000;
  HashPositions index;
  EXPECT_FALSE(index.any_of(7, [](std::size_t) { return true; }));
  std::size_t position = 0;
  for (std::size_t round = 0; round < 3; ++round) {
    for (std::uint64_t h = 0; h < kHashes; ++h) index.insert(h << 40 | (h % 7), position++);
  }
  EXPECT_EQ(index.size(), 3 * kHashes);
  for (std::uint64_t h = 0; h < kHashes; ++h) {
    const std::set<std::size_t> expected = {h, kHashes + h, 2 * kHashes + h};
    ASSERT_EQ(positions_of(index, h << 40 | (h % 7)), expected) << h;
  }
  EXPECT_TRUE(positions_of(index, 1).empty());
  EXPECT_TRUE(positions_of(index, std::uint64_t{kHashes} << 40).empty());

  // A visit that answers true ends the search.
  std::size_t visits = 0;
  EXPECT_TRUE(index.any_of(std::uint64_t{3} << 40 | 3, [&](std::size_t) { return ++visits == 1; }));
  EXPECT_EQ(visits, 1U);
}

}  // namespace
}  // namespace repositories
