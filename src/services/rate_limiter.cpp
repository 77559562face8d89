#include "services/rate_limiter.hpp"

#include <algorithm>

namespace services {
namespace {

using std::chrono::duration_cast;
using std::chrono::seconds;

// Whole seconds from `instant` to `now`; zero when the instant lies after it.
std::uint64_t elapsed_secs(std::chrono::steady_clock::time_point instant,
                           std::chrono::steady_clock::time_point now) {
  if (instant >= now) return 0;
  return static_cast<std::uint64_t>(duration_cast<seconds>(now - instant).count());
}

RateLimitEvent make_event(std::string_view action, std::string_view key,
                          const RateLimitDecision& decision, std::uint64_t window_secs,
                          std::uint64_t count) {
  RateLimitEvent event{action,
                       {},
                       std::string(key),
                       decision.limit,
                       window_secs,
                       decision.remaining,
                       decision.reset_after_secs};
  const std::string max = std::to_string(decision.limit);
  const std::string window = std::to_string(window_secs);
  if (action == "rate_limit_last_slot") {
    event.message = "Rate limit last slot consumed for " + event.key + ": " +
                    std::to_string(count + 1) + "/" + max + " per " + window +
                    "s (next request will be denied)";
  } else if (action == "rate_limit_near_exhausted") {
    event.message = "Rate limit nearing exhaustion for " + event.key + ": " +
                    std::to_string(decision.remaining) + "/" + max + " remaining out of " + max +
                    " per " + window + "s";
  } else {
    event.message = "Rate limit exhausted for " + event.key + ": " + std::to_string(count) + "/" +
                    max + " per " + window + "s";
  }
  return event;
}

}  // namespace

RateLimiter::RateLimiter(Clock clock, EventSink sink)
    : clock_(std::move(clock)), sink_(std::move(sink)) {}

RateLimitDecision RateLimiter::check(std::string_view key, std::uint64_t max,
                                     std::uint64_t window_secs) {
  const Instant now = clock_();
  std::lock_guard lock(mutex_);
  auto it = calls_.find(key);
  if (it == calls_.end()) it = calls_.emplace(std::string(key), std::deque<Instant>{}).first;
  std::deque<Instant>& calls = it->second;
  std::erase_if(calls, [&](Instant instant) { return elapsed_secs(instant, now) >= window_secs; });

  const std::uint64_t count = calls.size();
  RateLimitDecision decision;
  decision.limit = max;
  decision.reset_after_secs =
      calls.empty() ? window_secs
                    : window_secs - std::min(window_secs, elapsed_secs(calls.front(), now));
  decision.allowed = count < max;
  std::string_view action;
  if (decision.allowed) {
    decision.remaining = max - count - 1;
    calls.push_back(now);
    if (decision.remaining == 0) {
      action = "rate_limit_last_slot";
    } else if (decision.remaining <= 2) {
      action = "rate_limit_near_exhausted";
    }
  } else {
    exhausted_total_.fetch_add(1);
    action = "rate_limit_exhausted";
  }
  if (!action.empty() && sink_) sink_(make_event(action, key, decision, window_secs, count));
  return decision;
}

RateLimiter& process_rate_limiter() {
  static RateLimiter limiter;
  return limiter;
}

}  // namespace services
