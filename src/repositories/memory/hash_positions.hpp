#pragma once
// Positions keyed by 64-bit hashes that are already well mixed (a seeded hash of the key), any
// number per hash, in one flat array. A store keeps it under its own lock, and growing it is a
// pass over that array: a node-based map would chase every node, holding the lock for
// milliseconds once it holds tens of thousands of keys.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace repositories {

class HashPositions {
 public:
  void insert(std::uint64_t hash, std::size_t position);

  // Calls visit(position) for each position inserted with this hash, until it returns true;
  // whether one did.
  template <class Visit>
  bool any_of(std::uint64_t hash, Visit visit) const {
    if (slots_.empty()) return false;
    for (std::size_t i = hash & mask(); slots_[i].occupied(); i = (i + 1) & mask()) {
      if (slots_[i].hash == hash && visit(static_cast<std::size_t>(slots_[i].position))) {
        return true;
      }
    }
    return false;
  }

  std::size_t size() const { return size_; }

 private:
  struct Slot {
    std::uint64_t hash = 0;
    std::uint64_t position = kEmpty;
    bool occupied() const { return position != kEmpty; }
  };
  static constexpr std::uint64_t kEmpty = UINT64_MAX;

  std::size_t mask() const { return slots_.size() - 1; }
  void place(Slot slot);

  std::vector<Slot> slots_;  // a power of two long, at most half full; probed linearly
  std::size_t size_ = 0;
};

}  // namespace repositories
