#pragma once
// Starts many threads on one store at once, to make their operations overlap.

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

}  // namespace repositories::test_support
