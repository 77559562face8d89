/*
 * Grows the table before an insert would fill more than half of it, so linear probing meets an
 * empty slot and ends.
 */
#include "repositories/memory/hash_positions.hpp"

#include <utility>

namespace repositories {

void HashPositions::insert(std::uint64_t hash, std::size_t position) {
  // With 16 slots, the ninth insert doubles the array to 32.
  if (2 * (size_ + 1) > slots_.size()) {
    std::vector<Slot> old(slots_.empty() ? 16 : 2 * slots_.size());
    old.swap(slots_);
    // Slots are placed anew because the longer mask changes where a hash starts.
    for (const Slot& slot : old) {
      if (slot.occupied()) place(slot);
    }
  }
  place({hash, position});
  ++size_;
}

void HashPositions::place(Slot slot) {
  std::size_t i = slot.hash & mask();
  while (slots_[i].occupied()) i = (i + 1) & mask();
  slots_[i] = slot;
}

}  // namespace repositories
