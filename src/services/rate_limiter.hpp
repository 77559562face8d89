#pragma once
// A sliding-window rate limiter: per key, the instants of the calls it allowed within the
// window. One instance serves the whole process; the listing creation of new sellers uses it.
//
// Thread-safe: every check holds one mutex from its pruning to its answer.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "repositories/memory/text_map.hpp"

namespace services {

struct RateLimitDecision {
  std::uint64_t remaining = 0;  // calls the key still allows within the window after this one
  std::uint64_t limit = 0;      // the maximum the check was given
  std::uint64_t reset_after_secs = 0;  // until the oldest recorded call leaves the window
  bool allowed = false;

  friend bool operator==(const RateLimitDecision&, const RateLimitDecision&) = default;
};

class RateLimiter {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  explicit RateLimiter(Clock clock = &std::chrono::steady_clock::now);

  RateLimitDecision check(std::string_view key, std::uint64_t max, std::uint64_t window_secs);

  // The counter "rate_limit_exhausted_total": refused checks since the limiter was made.
  std::uint64_t exhausted_total() const { return exhausted_total_.load(); }

 private:
  using Instant = std::chrono::steady_clock::time_point;

  Clock clock_;
  std::atomic<std::uint64_t> exhausted_total_{0};
  std::mutex mutex_;
  repositories::TextMap<std::deque<Instant>> calls_;  // guarded by mutex_
};

// The one limiter of the process, made on first use.
RateLimiter& process_rate_limiter();

}  // namespace services
