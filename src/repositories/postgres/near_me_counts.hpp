#pragma once
// What the near-me searches of one process counted to choose their read: whether the box around a
// caller holds enough listings, and whether a search's conditions keep enough rows in their whole
// table. A count only steers which read a search takes, never its page, and the counts move
// slowly; a sidecar serves one caller, whose searches start from one place. A search that finds
// its counts here chooses without counting again, which over a common range of prices costs more
// than the read it decides on. It also keeps, as a count found few, that a search's nearest-first
// read turned to the boxes, and as one found few or enough, what the probe of its counting said
// (near_me_read_choice.hpp). A count is kept for `keep_for` on `clock`, and at most kCapacity of
// them at once, by a hash of its key: a key holds the caller's text, and two keys of one hash only
// steer a read.
//
// Thread-safe.

#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>
#include <unordered_map>

namespace repositories {

class NearMeCounts {
 public:
  static constexpr std::size_t kCapacity = 1'024;
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  explicit NearMeCounts(Clock clock = std::chrono::steady_clock::now,
                        std::chrono::steady_clock::duration keep_for = std::chrono::minutes(1));

  // Whether what `key` names was found enough when last counted, while that count is fresh;
  // none otherwise.
  std::optional<bool> enough(std::string_view key) const;

  // Past the capacity, the counts whose time has passed go, else the oldest.
  void remember(std::string_view key, bool enough);

 private:
  struct Count {
    bool enough;
    std::chrono::steady_clock::time_point counted_at;
  };
  bool fresh(const Count& count, std::chrono::steady_clock::time_point now) const;

  Clock clock_;
  std::chrono::steady_clock::duration keep_for_;
  mutable std::mutex mutex_;
  std::unordered_map<std::size_t, Count> counts_;
};

}  // namespace repositories
