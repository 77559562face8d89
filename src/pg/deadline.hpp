#pragma once
// The per-thread deadline of a tool call and the waits that honour it. A tool call fixes its
// deadline once (ScopedDeadline); every wait of the call (taking a pooled connection, waiting
// for the database) gives up by throwing DeadlineReached when the deadline comes. Work that
// never waits is never interrupted.

#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>

namespace pg {

using SteadyTime = std::chrono::steady_clock::time_point;

// The one exception of the design: thrown by a wait that reaches the call's deadline; caught
// for good only by the tool-call timeout wrapper (a step that must clean up on the way out
// catches it and throws it on).
struct DeadlineReached : std::exception {
  const char* what() const noexcept override;
};

// Sets the calling thread's deadline for the scope (std::nullopt: none); restores the previous one.
class ScopedDeadline {
 public:
  explicit ScopedDeadline(std::optional<SteadyTime> deadline);
  ~ScopedDeadline();
  ScopedDeadline(const ScopedDeadline&) = delete;
  ScopedDeadline& operator=(const ScopedDeadline&) = delete;

 private:
  std::optional<SteadyTime> previous_;
};

// The calling thread's deadline, if any.
std::optional<SteadyTime> current_deadline();

// Deadline-aware waits: return when ready, throw DeadlineReached at the deadline. A wait whose
// condition already holds returns at once, even past the deadline.

// poll(2) until `fd` is readable (or writable) or the deadline. Errors and hang-ups count as
// ready: the caller's next read or write reports them.
void wait_for_socket(int fd, bool for_write);

// Waits on `condition` (with `lock` held on entry and on return) until `ready()` is true.
template <class Predicate>
void wait_on(std::condition_variable& condition, std::unique_lock<std::mutex>& lock,
             Predicate ready) {
  const std::optional<SteadyTime> deadline = current_deadline();
  while (!ready()) {
    if (!deadline) {
      condition.wait(lock);
    } else if (condition.wait_until(lock, *deadline) == std::cv_status::timeout) {
      if (ready()) return;
      throw DeadlineReached{};
    }
  }
}

// A wait point for tests: sleeps for `duration`; throws DeadlineReached (after sleeping until
// the deadline) when the deadline comes before the sleep would end.
void sleep_for(std::chrono::milliseconds duration);

}  // namespace pg
