#include "repositories/numbered_id.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

namespace repositories {
namespace {

TEST(NumberedId, ReadsBackOnlyTheExactTextItWrites) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  for (const std::uint64_t number : {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{999'999},
                                     std::uint64_t{1'000'000}, kMax}) {
    EXPECT_EQ(number_of_id("lst_", numbered_id("lst_", number)), number) << number;
  }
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
