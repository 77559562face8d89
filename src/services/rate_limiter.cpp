/*
 * Decides whether a key may make another call by counting the instants still inside its window.
 * Refused calls are counted but not recorded, so retrying does not prolong the wait.
 */
#include "services/rate_limiter.hpp"

#include <algorithm>

namespace services {
namespace {

using std::chrono::duration_cast;
using std::chrono::seconds;

// Whole seconds from `instant` to `now`; zero when the instant lies after it.
std::uint64_t elapsed_secs(std::chrono::steady_clock::time_point instant,
                           std::chrono::steady_clock::time_point now) {
  // check reads the clock before it takes the lock, so another thread may have recorded a later
  // instant; the subtraction would then be negative and the cast huge.
  if (instant >= now) return 0;
  return static_cast<std::uint64_t>(duration_cast<seconds>(now - instant).count());
}

}  // namespace

RateLimiter::RateLimiter(Clock clock) : clock_(std::move(clock)) {}

RateLimitDecision RateLimiter::check(std::string_view key, std::uint64_t max,
                                     std::uint64_t window_secs) {
  const Instant now = clock_();
  std::lock_guard lock(mutex_);
  auto it = calls_.find(key);
  if (it == calls_.end()) it = calls_.emplace(std::string(key), std::deque<Instant>{}).first;
  std::deque<Instant>& calls = it->second;
  // Seconds are cut to whole ones: with a window of 60, a call 59.9 seconds old still counts.
  std::erase_if(calls, [&](Instant instant) { return elapsed_secs(instant, now) >= window_secs; });

  const std::uint64_t count = calls.size();
  RateLimitDecision decision;
  decision.limit = max;
  decision.reset_after_secs =
      calls.empty() ? window_secs
                    : window_secs - std::min(window_secs, elapsed_secs(calls.front(), now));
  decision.allowed = count < max;
  if (decision.allowed) {
    decision.remaining = max - count - 1;
    calls.push_back(now);
  } else {
    exhausted_total_.fetch_add(1);
  }
  return decision;
}

RateLimiter& process_rate_limiter() {
  static RateLimiter limiter;
  return limiter;
}

}  // namespace services
