#pragma once
// Deadline-aware waits: return when ready, throw deadline::Reached at the calling thread's
// deadline, or at once when the call the thread runs is cut off (deadline/cutoff.hpp). A wait
// whose condition already holds returns at once, even past the deadline.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <span>
#include <type_traits>

#include "deadline/cutoff.hpp"
#include "deadline/deadline.hpp"

namespace deadline {

// Counts the waits below of the threads that hold one in scope: while such a thread is inside
// one, `counter` is one higher. A pool that runs calls gives its workers its own counter, to tell
// its calls that wait (for a socket, another thread or the clock) from those that compete for
// processors; the waits of threads that are not its own do not count.
class CountWaitsIn {
 public:
  explicit CountWaitsIn(std::atomic<std::size_t>& counter);
  ~CountWaitsIn();
  CountWaitsIn(const CountWaitsIn&) = delete;
  CountWaitsIn& operator=(const CountWaitsIn&) = delete;

 private:
  std::atomic<std::size_t>* previous_;
};

namespace detail {
// Counts the calling thread in its counter, if it has one, for its life.
class CountedWait {
 public:
  CountedWait();
  ~CountedWait();
  CountedWait(const CountedWait&) = delete;
  CountedWait& operator=(const CountedWait&) = delete;

 private:
  std::atomic<std::size_t>* counter_;
};
}  // namespace detail

// poll(2) until `fd` is readable (or writable) or the deadline. Errors and hang-ups count as
// ready: the caller's next read or write reports them.
void wait_for_socket(int fd, bool for_write);

// The same for several sockets at once, until one of `fds` is readable: its index in `fds`.
std::size_t wait_for_readable(std::span<const int> fds);

// Waits on `condition` (with `lock` held on entry and on return) until `ready()` is true. Only a
// std::condition_variable_any wakes at a cutoff; on another, a cut call waits until its deadline.
template <class Condition, class Predicate>
void wait_on(Condition& condition, std::unique_lock<std::mutex>& lock, Predicate ready) {
  if (ready()) return;
  const detail::CountedWait counted;
  const std::optional<SteadyTime> deadline = current();
  if constexpr (std::is_same_v<Condition, std::condition_variable_any>) {
    if (const Cutoff* const cutoff = current_cutoff(); cutoff != nullptr) {
      const std::stop_token stop = cutoff->stop_token();
      const bool done = deadline ? condition.wait_until(lock, stop, *deadline, ready)
                                 : condition.wait(lock, stop, ready);
      if (!done) throw Reached{};
      return;
    }
  }
  while (!ready()) {
    if (!deadline) {
      condition.wait(lock);
    } else if (condition.wait_until(lock, *deadline) == std::cv_status::timeout) {
      if (ready()) return;
      throw Reached{};
    }
  }
}

// Sleeps for `duration`; throws Reached (after sleeping until the deadline) when the deadline
// comes before the sleep would end, and at once at a cutoff.
void sleep_for(std::chrono::milliseconds duration);

}  // namespace deadline
