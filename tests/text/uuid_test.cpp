/*
 * Checks UUID version 4 text in two ways: fixed bytes must give exact text, and freshly generated
 * values must have the right form and not repeat.
 */
#include "text/uuid.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

TEST(UuidV4Text, SetsVersionAndVariantBitsAndWritesLowerCaseGroups) {
  text::UuidBytes all_ones;
  all_ones.fill(0xFF);
  EXPECT_EQ(text::uuid_v4_text(all_ones), "ffffffff-ffff-4fff-bfff-ffffffffffff");

  text::UuidBytes zeros{};
  EXPECT_EQ(text::uuid_v4_text(zeros), "00000000-0000-4000-8000-000000000000");

  // Byte 6 turns from 0x66 into 0x46 for the version, while byte 8 stays 0x88 because its top two
  // bits are already 10.
  const text::UuidBytes counting = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                    0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
  EXPECT_EQ(text::uuid_v4_text(counting), "00112233-4455-4677-8899-aabbccddeeff");
}

TEST(NewUuidV4, IsAWellFormedVersion4UuidAndDiffersEachTime) {
  const char* const form = "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}";
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    const std::string uuid = text::new_uuid_v4();
    EXPECT_THAT(uuid, testing::MatchesRegex(form));
    seen.insert(uuid);
  }
  EXPECT_EQ(seen.size(), 100u);
}

}  // namespace
