#pragma once
// Starts many threads on one store at once, to make their operations overlap.

#include <array>
#include <latch>
#include <thread>
#include <vector>

namespace repositories::test_support {

// Runs body(i) for every i below `threads`, each on its own thread; all threads are released
// together and joined before this returns.
template <class Body>
void run_concurrently(int threads, Body body) {
  std::latch start(threads);
  std::vector<std::jthread> workers;
  workers.reserve(threads);
  for (int i = 0; i < threads; ++i) {
    workers.emplace_back([&start, &body, i] {
      start.arrive_and_wait();
      body(i);
    });
  }
}

// Runs `first` and `second` (each returning whether it succeeded) at once and says which did.
// The thread that arrives last at the start tends to go first, so the two take turns as `round`
// grows.
template <class First, class Second>
std::array<bool, 2> run_pair(int round, First first, Second second) {
  std::array<int, 2> succeeded{};  // not bool: each thread writes its own element
  run_concurrently(2, [&](int thread) {
    const int i = (thread + round) % 2;
    succeeded[i] = i == 0 ? first() : second();
  });
  return {succeeded[0] == 1, succeeded[1] == 1};
}

}  // namespace repositories::test_support
