/*
 * Keeps a yes-or-no answer per search key for a limited time, in a map bounded by kCapacity and
 * guarded by one mutex. A stale entry reads as no answer, though it stays in the map until it is
 * overwritten or evicted.
 */
#include "repositories/postgres/near_me_counts.hpp"

#include <algorithm>
#include <utility>

namespace repositories {
namespace {

std::size_t hash_of(std::string_view key) { return std::hash<std::string_view>{}(key); }

}  // namespace

NearMeCounts::NearMeCounts(Clock clock, std::chrono::steady_clock::duration keep_for)
    : clock_(std::move(clock)), keep_for_(keep_for) {}

bool NearMeCounts::fresh(const Count& count, std::chrono::steady_clock::time_point now) const {
  // The limit is exclusive: an entry aged exactly keep_for_ is already stale.
  return now - count.counted_at < keep_for_;
}

std::optional<bool> NearMeCounts::enough(std::string_view key) const {
  const auto now = clock_();
  const std::lock_guard lock(mutex_);
  const auto found = counts_.find(hash_of(key));
  if (found == counts_.end() || !fresh(found->second, now)) return std::nullopt;
  return found->second.enough;
}

void NearMeCounts::remember(std::string_view key, bool enough) {
  const auto now = clock_();
  const std::size_t hash = hash_of(key);
  const std::lock_guard lock(mutex_);
  // Overwriting a known hash does not grow the map, so only a new one has to make room.
  if (counts_.size() >= kCapacity && !counts_.contains(hash)) {
    std::erase_if(counts_, [&](const auto& entry) { return !fresh(entry.second, now); });
    if (counts_.size() >= kCapacity) {
      // Still full of fresh entries, so the oldest one goes.
      counts_.erase(std::ranges::min_element(
          counts_, {}, [](const auto& entry) { return entry.second.counted_at; }));
    }
  }
  counts_.insert_or_assign(hash, Count{enough, now});
}

}  // namespace repositories
