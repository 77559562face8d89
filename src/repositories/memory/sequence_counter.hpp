#pragma once
// The counter from which an in-memory store draws the numbers of its records.

#include <atomic>
#include <limits>
#include <optional>

namespace repositories {

// Hands out first, first + 1, ... once each, from any thread. A counter never wraps: once it
// cannot advance, every draw fails and the counter stays where it is.
template <class Number>
class SequenceCounter {
 public:
  explicit SequenceCounter(Number first = 1) : next_(first) {}

  std::optional<Number> draw() {
    Number current = next_.load();
    do {
      if (current == std::numeric_limits<Number>::max()) return std::nullopt;
    } while (!next_.compare_exchange_weak(current, current + 1));
    return current;
  }

 private:
  std::atomic<Number> next_;
};

}  // namespace repositories
