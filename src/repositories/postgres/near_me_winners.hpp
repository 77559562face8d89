#pragma once
// Which of its two reads ended first when a near-me search raced them (near_me_race.hpp), for a
// while: a sidecar serves one caller, whose searches start from few places, and the searches of a
// place and its conditions after the race read the winner alone. A winner is kept for `keep_for`
// on `clock`, at most kCapacity of them at once, by a hash of its key: a key holds the caller's
// text, and two keys of one hash only choose between two exact reads, never the page.
//
// Thread-safe.

#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>
#include <unordered_map>

#include "repositories/postgres/near_me_position.hpp"

namespace repositories {

struct NearMeWinner {
  NearMeIndex read;
  // How long the winner took in the race: the loser had run as long when it was cancelled.
  std::chrono::steady_clock::duration took;
};

class NearMeWinners {
 public:
  static constexpr std::size_t kCapacity = 1'024;
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  explicit NearMeWinners(Clock clock = std::chrono::steady_clock::now,
                         std::chrono::steady_clock::duration keep_for = std::chrono::minutes(1));

  // The winner remembered for `key`, while it is fresh.
  std::optional<NearMeWinner> find(std::string_view key) const;

  // Past the capacity, the winners whose time has passed go, else the oldest.
  void remember(std::string_view key, NearMeWinner winner);
  void forget(std::string_view key);

 private:
  struct Kept {
    NearMeWinner winner;
    std::chrono::steady_clock::time_point won_at;
  };
  bool fresh(const Kept& kept, std::chrono::steady_clock::time_point now) const;

  Clock clock_;
  std::chrono::steady_clock::duration keep_for_;
  mutable std::mutex mutex_;
  std::unordered_map<std::size_t, Kept> winners_;
};

// Whether a nearest-first read that took `took` alone has become slower than the boxes it beat
// in a race it won in `raced` (the boxes had run that long when they were cancelled), beyond a
// tenth or 2 ms, whichever is more, for noise: its place and conditions then race again.
bool slower_than_the_race(std::chrono::steady_clock::duration took,
                          std::chrono::steady_clock::duration raced);

}  // namespace repositories
