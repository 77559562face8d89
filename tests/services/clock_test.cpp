/*
 * Pins the text form of UTC instants: whole seconds with a trailing Z. Fixed cases check the
 * formatter alone, and the live reading is then bracketed with its help.
 */
#include "services/clock.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace services {
namespace {

using namespace std::chrono;

TEST(ClockTest, FormatsWholeSecondsTruncated) {
  struct Case {
    system_clock::time_point instant;
    std::string text;
  };
  const sys_days march_first = 2026y / March / 1;
  // The last row tells flooring from cutting towards zero: 1 ms before the epoch belongs to
  // 23:59:59.
  const Case cases[] = {
      {march_first + 10h + 999ms, "2026-03-01T10:00:00Z"},
      {march_first + 23h + 59min + 59s + 999999us, "2026-03-01T23:59:59Z"},
      {sys_days{2024y / February / 29} + 1s, "2024-02-29T00:00:01Z"},
      {system_clock::time_point{}, "1970-01-01T00:00:00Z"},
      {system_clock::time_point{} - 1ms, "1969-12-31T23:59:59Z"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(format_rfc3339(c.instant), c.text);
  }
}

TEST(ClockTest, NowIsTheCurrentSecondInRfc3339) {
  const auto before = floor<seconds>(system_clock::now());
  const std::string now = utc_now_rfc3339();
  const auto after = floor<seconds>(system_clock::now());
  EXPECT_THAT(now,
              ::testing::MatchesRegex("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z"));
  // Comparing texts compares times here, since the fields have fixed widths and run from year to
  // second.
  EXPECT_GE(now, format_rfc3339(before));
  EXPECT_LE(now, format_rfc3339(after));
}

}  // namespace
}  // namespace services
