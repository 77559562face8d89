#include "repositories/numbered_id.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

namespace repositories {
namespace {

// Numbers are padded to six digits and written in full beyond, and read back from exactly that.
TEST(NumberedId, NumbersArePaddedToSixDigitsAndWrittenInFull) {
  const struct {
    std::uint64_t number;
    const char* id;
  } cases[] = {
      {0, "lease_000000"},
      {1, "lease_000001"},
      {12, "lease_000012"},
      {999999, "lease_999999"},
      {1000000, "lease_1000000"},
      {1234567, "lease_1234567"},
      {std::numeric_limits<std::uint64_t>::max(), "lease_18446744073709551615"},
  };
  for (const auto& [number, id] : cases) {
    SCOPED_TRACE(number);
    EXPECT_EQ(numbered_id("lease_", number), id);
    EXPECT_EQ(number_of_id("lease_", id), number);
  }
}

TEST(NumberedId, ReadsBackOnlyTheExactTextItWrites) {
  struct Case {
    std::string_view id;
    std::optional<std::uint64_t> number;
  };
  for (const Case& c : {
           Case{"lst_000042", 42},
           Case{"lst_1234567", 1'234'567},
           Case{"lst_00042", std::nullopt},    // fewer than six digits
           Case{"lst_0000042", std::nullopt},  // padded past six digits
           Case{"lst_+00042", std::nullopt},   // a sign
           Case{"lst_-00042", std::nullopt},
           Case{"lst_00042a", std::nullopt},   // not only digits
           Case{"lst_000042 ", std::nullopt},  // trailing blank
           Case{"LST_000042", std::nullopt},   // another prefix
           Case{"rev_000042", std::nullopt},
           Case{"lst_18446744073709551616", std::nullopt},  // past 64 bits
           Case{"", std::nullopt},
       }) {
    EXPECT_EQ(number_of_id("lst_", c.id), c.number) << c.id;
  }
}

}  // namespace
}  // namespace repositories
