#include "repositories/postgres/near_me_counts.hpp"

#include <iterator>
#include <utility>

namespace repositories {

NearMeCounts::NearMeCounts(std::chrono::steady_clock::duration keep_for) : keep_for_(keep_for) {}

bool NearMeCounts::fresh(const Count& count, std::chrono::steady_clock::time_point now) const {
  return now - count.counted_at < keep_for_;
}

std::optional<bool> NearMeCounts::enough(std::string_view key) const {
  const auto now = std::chrono::steady_clock::now();
  const std::lock_guard lock(mutex_);
  const auto found = counts_.find(std::string(key));
  if (found == counts_.end() || !fresh(found->second, now)) return std::nullopt;
  return found->second.enough;
}

void NearMeCounts::remember(std::string key, bool enough) {
  const auto now = std::chrono::steady_clock::now();
  const std::lock_guard lock(mutex_);
  if (counts_.size() >= kCapacity && !counts_.contains(key)) {
    std::erase_if(counts_, [&](const auto& entry) { return !fresh(entry.second, now); });
    // Every count fresh: the searches of the last minute asked for more conditions than are
    // kept; the oldest counts make room no better than any other.
    if (counts_.size() >= kCapacity) counts_.erase(counts_.begin());
  }
  counts_.insert_or_assign(std::move(key), Count{enough, now});
}

}  // namespace repositories
