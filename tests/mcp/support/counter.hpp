#pragma once
// A count that tasks raise and that a test, or other tasks, wait on. Every wait has a time
// limit, so that a pool which fails to run a task fails the test instead of hanging it.

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "deadline/deadline.hpp"
#include "deadline/waits.hpp"

namespace mcp_test {

class Counter {
 public:
  void raise() {
    {
      const std::lock_guard guard(lock_);
      ++count_;
    }
    changed_.notify_all();
  }

  // A wait that a worker pool cannot tell from computing, as a task stuck on a latch is.
  bool wait_for_at_least(int count,
                         std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
    std::unique_lock lock(lock_);
    return changed_.wait_for(lock, limit, [&] { return count_ >= count; });
  }

  // The wait of a call for its database (deadline/waits.hpp): a worker pool counts the task
  // inside it as waiting, not as computing.
  bool wait_as_a_call_for_at_least(
      int count, std::chrono::milliseconds limit = std::chrono::milliseconds(30'000)) {
    const deadline::Scoped limited(std::chrono::steady_clock::now() + limit);
    std::unique_lock lock(lock_);
    try {
      deadline::wait_on(changed_, lock, [&] { return count_ >= count; });
      return true;
    } catch (const deadline::Reached&) {
      return false;
    }
  }

  int value() {
    const std::lock_guard guard(lock_);
    return count_;
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  int count_ = 0;
};

}  // namespace mcp_test
