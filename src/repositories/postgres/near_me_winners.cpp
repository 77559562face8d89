/*
 * Winners live in one map under one mutex, each with the time it was stored. A lookup skips a
 * winner that is too old but leaves it in the map; it goes when it is overwritten or forgotten, or
 * when a new key needs room.
 */
#include "repositories/postgres/near_me_winners.hpp"

#include <algorithm>
#include <utility>

namespace repositories {
namespace {

std::size_t hash_of(std::string_view key) { return std::hash<std::string_view>{}(key); }

constexpr std::chrono::milliseconds kLeastSlack{2};

}  // namespace

NearMeWinners::NearMeWinners(Clock clock, std::chrono::steady_clock::duration keep_for)
    : clock_(std::move(clock)), keep_for_(keep_for) {}

bool NearMeWinners::fresh(const Kept& kept, std::chrono::steady_clock::time_point now) const {
  return now - kept.won_at < keep_for_;
}

std::optional<NearMeWinner> NearMeWinners::find(std::string_view key) const {
  const auto now = clock_();
  const std::lock_guard lock(mutex_);
  const auto found = winners_.find(hash_of(key));
  if (found == winners_.end() || !fresh(found->second, now)) return std::nullopt;
  return found->second.winner;
}

void NearMeWinners::remember(std::string_view key, NearMeWinner winner) {
  const auto now = clock_();
  const std::size_t hash = hash_of(key);
  const std::lock_guard lock(mutex_);
  // A key already held replaces its own entry and needs no room, so nothing is evicted for it.
  if (winners_.size() >= kCapacity && !winners_.contains(hash)) {
    std::erase_if(winners_, [&](const auto& entry) { return !fresh(entry.second, now); });
    if (winners_.size() >= kCapacity) {
      winners_.erase(std::ranges::min_element(
          winners_, {}, [](const auto& entry) { return entry.second.won_at; }));
    }
  }
  // Storing a winner again also restarts its time.
  winners_.insert_or_assign(hash, Kept{winner, now});
}

void NearMeWinners::forget(std::string_view key) {
  const std::size_t hash = hash_of(key);
  const std::lock_guard lock(mutex_);
  winners_.erase(hash);
}

// A race won in 10 ms allows 2 ms of slack, so 12 ms is not slower but 13 ms is; one won in 50 ms
// allows 5 ms. The tenth takes over above 20 ms.
bool slower_than_the_race(std::chrono::steady_clock::duration took,
                          std::chrono::steady_clock::duration raced) {
  return took > raced + std::max<std::chrono::steady_clock::duration>(raced / 10, kLeastSlack);
}

}  // namespace repositories
