#include "repositories/memory/seeded_hash.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "repositories/memory/text_map.hpp"

namespace repositories {
namespace {

TEST(SeededTextHashTest, EachHasherHasItsOwnSeed) {
  const SeededTextHash first;
  const SeededTextHash second;
  EXPECT_EQ(first("owner-1"), first(std::string("owner-1")));
  EXPECT_NE(first("owner-1"), second("owner-1"));
  EXPECT_NE(first(""), second(""));
}

TEST(SeededTextHashTest, PartBoundariesCount) {
  const SeededTextHash hash;
  EXPECT_EQ(hash.of_parts({"ab", "c"}), hash.of_parts({"ab", "c"}));
  EXPECT_NE(hash.of_parts({"ab", "c"}), hash.of_parts({"a", "bc"}));
  EXPECT_NE(hash.of_parts({"abc", ""}), hash.of_parts({"", "abc"}));
}

// Two maps with the same keys walk them in different orders: their seeds differ, so the
// order tells nothing a caller could plan for.
TEST(SeededTextHashTest, MapsWithTheSameKeysWalkThemDifferently) {
  TextMap<int> first;
  TextMap<int> second;
  for (int i = 0; i < 64; ++i) {
    first.emplace("key-" + std::to_string(i), i);
    second.emplace("key-" + std::to_string(i), i);
  }
  std::vector<int> first_order;
  std::vector<int> second_order;
  for (const auto& [key, value] : first) first_order.push_back(value);
  for (const auto& [key, value] : second) second_order.push_back(value);
  EXPECT_NE(first_order, second_order);
  EXPECT_EQ(first.find(std::string_view("key-7"))->second, 7);
}

}  // namespace
}  // namespace repositories
