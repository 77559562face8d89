/*
 * Tests the default listing quotas and a limiter that counts calls per key in a sliding window.
 * Most limiter tests step a manual clock, so waits and boundaries are exact; the concurrent one
 * uses the limiter's default clock.
 */
#include "services/rate_limiter.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "services/listing_quota.hpp"

namespace services {
namespace {

using namespace std::chrono_literals;

// A limiter on a clock the test moves by hand.
struct ManualLimiter {
  std::chrono::steady_clock::time_point now{};
  // The lambda holds this object's address, so a copied or moved ManualLimiter would still read
  // the clock of the old one.
  RateLimiter limiter{[this] { return now; }};
};

TEST(ListingQuota, DefaultsByExactTrustLevel) {
  const struct {
    std::string_view level;
    std::int32_t quota;
  } cases[] = {{"trusted", 100}, {"verified", 20}, {"restricted", 0}, {"new", 5},
               {"", 5},          {"Trusted", 5},   {"VERIFIED", 5}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.level);
    EXPECT_EQ(default_listing_quota(c.level), c.quota);
  }
}

TEST(RateLimiter, DailyWindowCountsDownThenRefuses) {
  ManualLimiter m;
  // Each row is calls left, maximum, seconds until the oldest call leaves the window, and allowed.
  const RateLimitDecision expected[] = {
      {2, 3, 86400, true}, {1, 3, 86399, true}, {0, 3, 86398, true}, {0, 3, 86397, false}};
  for (std::size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(m.limiter.check("k", 3, 86400), expected[i]);
    m.now += 1s;
  }
  EXPECT_EQ(m.limiter.exhausted_total(), 1u);
}

TEST(RateLimiter, WindowBoundaryAndRefusalsRecordNothing) {
  ManualLimiter m;
  EXPECT_TRUE(m.limiter.check("h", 1, 3600).allowed);
  m.now += 600s;
  EXPECT_FALSE(m.limiter.check("h", 1, 3600).allowed);
  m.now += 2999s + 900ms;  // 3599.9 s after the first call: still inside the window
  EXPECT_FALSE(m.limiter.check("h", 1, 3600).allowed);
  m.now += 100ms;  // exactly the window: the first call has left it
  const RateLimitDecision decision = m.limiter.check("h", 1, 3600);
  // A full 3600 seconds shows that the refused calls left no trace in the window.
  EXPECT_EQ(decision, (RateLimitDecision{0, 1, 3600, true}));
}

TEST(RateLimiter, ZeroMaxAndIndependentKeys) {
  ManualLimiter m;
  EXPECT_EQ(m.limiter.check("z", 0, 60), (RateLimitDecision{0, 0, 60, false}));
  EXPECT_EQ(m.limiter.check("z", 0, 60), (RateLimitDecision{0, 0, 60, false}));
  EXPECT_TRUE(m.limiter.check("a", 1, 60).allowed);
  EXPECT_TRUE(m.limiter.check("b", 1, 60).allowed);
  m.now += 120s;
  // The maximum comes with each call, so a key can go from 1 to 5.
  EXPECT_EQ(m.limiter.check("a", 5, 60), (RateLimitDecision{4, 5, 60, true}));
}

TEST(RateLimiter, ConcurrentChecksAllowExactlyMax) {
  RateLimiter limiter;
  std::atomic<int> allowed{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 50; ++i) {
        if (limiter.check("shared", 100, 3600).allowed) ++allowed;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(allowed.load(), 100);
  // Eight threads make 50 calls each: 400 less the 100 allowed.
  EXPECT_EQ(limiter.exhausted_total(), 300u);
}

}  // namespace
}  // namespace services
