/*
 * Blocks the calling thread on sockets or the clock and gives up by throwing Reached. Both socket
 * waits build a pollfd array with a spare last slot and pass it to poll_until_ready, which puts
 * the wake-up descriptor of the thread's cutoff there; sleep_for polls that descriptor alone.
 * Deadline and cutoff are read from thread state on entry, so they must be set on this thread
 * before the wait begins.
 */
#include "deadline/waits.hpp"

#include <poll.h>

#include <atomic>
#include <cerrno>
#include <thread>
#include <utility>
#include <vector>

namespace deadline {
namespace {

thread_local std::atomic<std::size_t>* wait_counter = nullptr;

// Milliseconds poll(2) may wait: rounded up so that a wake-up never comes before the deadline,
// -1 without a deadline.
int poll_timeout_ms(const std::optional<SteadyTime>& deadline) {
  if (!deadline) return -1;
  const auto left = *deadline - std::chrono::steady_clock::now();
  // Zero still lets poll(2) look once, so a socket that is already ready wins over a deadline that
  // has passed.
  if (left <= std::chrono::steady_clock::duration::zero()) return 0;
  // With 0.3 ms left this gives 1, not 0, which would make the caller's loop spin until the
  // deadline.
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  constexpr long long kMaxPollMs = 1'000'000'000;
  // The cap keeps the count within int. A longer wait times out early, and the caller's loop polls
  // again for the rest.
  return static_cast<int>(ms < kMaxPollMs ? ms : kMaxPollMs);
}

}  // namespace

CountWaitsIn::CountWaitsIn(std::atomic<std::size_t>& counter)
    : previous_(std::exchange(wait_counter, &counter)) {}
CountWaitsIn::~CountWaitsIn() { wait_counter = previous_; }

namespace detail {
// Remembers the counter so that the destructor lowers the same one it raised. Relaxed order
// suffices for a bare count that publishes no other data.
CountedWait::CountedWait() : counter_(wait_counter) {
  if (counter_ != nullptr) counter_->fetch_add(1, std::memory_order_relaxed);
}
CountedWait::~CountedWait() {
  if (counter_ != nullptr) counter_->fetch_sub(1, std::memory_order_relaxed);
}
}  // namespace detail

namespace {

// poll(2) on `watched`, whose last entry is left for the cutoff's wake-up, until one of the
// others is ready: its index.
std::size_t poll_until_ready(std::span<pollfd> watched) {
  const detail::CountedWait counted;
  const std::optional<SteadyTime> deadline = current();
  const Cutoff* const cutoff = current_cutoff();
  const std::size_t sockets = watched.size() - 1;
  // poll(2) skips an entry whose descriptor is negative.
  watched[sockets] = {
      .fd = cutoff != nullptr ? cutoff->wake_fd() : -1, .events = POLLIN, .revents = 0};
  for (;;) {
    const int timeout = poll_timeout_ms(deadline);
    const int outcome =
        ::poll(watched.data(), cutoff != nullptr ? watched.size() : sockets, timeout);
    // Sockets come before the cutoff and the deadline, so readiness is reported even when either
    // has also come. The lowest ready index wins.
    for (std::size_t i = 0; outcome > 0 && i < sockets; ++i) {
      if (watched[i].revents != 0) return i;
    }
    // Asks the cutoff itself rather than the last slot, so a cut is also noticed after an
    // interrupted poll or without a wake-up descriptor.
    if (cutoff != nullptr && cutoff->is_cut()) throw Reached{};
    if (outcome < 0 && errno != EINTR) return 0;  // the caller's next read or write reports it
    // An interrupted or early-ended poll falls through to another round, with the timeout computed
    // anew from the fixed deadline.
    if (outcome == 0 && deadline && std::chrono::steady_clock::now() >= *deadline) {
      throw Reached{};
    }
  }
}

}  // namespace

void wait_for_socket(int fd, bool for_write) {
  pollfd watched[2] = {
      {.fd = fd, .events = static_cast<short>(for_write ? POLLOUT : POLLIN), .revents = 0}, {}};
  poll_until_ready(watched);
}

std::size_t wait_for_readable(std::span<const int> fds) {
  // One extra entry for the cutoff. With no `fds`, there is no socket to end the wait, only a cut,
  // the deadline or a poll error.
  std::vector<pollfd> watched(fds.size() + 1);
  for (std::size_t i = 0; i < fds.size(); ++i) {
    watched[i] = {.fd = fds[i], .events = POLLIN, .revents = 0};
  }
  return poll_until_ready(watched);
}

void sleep_for(std::chrono::milliseconds duration) {
  const detail::CountedWait counted;
  const std::optional<SteadyTime> deadline = current();
  const SteadyTime end = std::chrono::steady_clock::now() + duration;
  // A tie counts as the deadline. With 2 s left, a sleep of 5 s wakes after 2 s and throws; a
  // sleep of 1 s returns normally.
  const bool ends_at_deadline = deadline && *deadline <= end;
  const SteadyTime wake = ends_at_deadline ? *deadline : end;
  if (const Cutoff* const cutoff = current_cutoff(); cutoff != nullptr && cutoff->wake_fd() >= 0) {
    pollfd watched{.fd = cutoff->wake_fd(), .events = POLLIN, .revents = 0};
    for (;;) {
      // The descriptor stays readable after a cut, so a sleep begun after it throws at once.
      if (::poll(&watched, 1, poll_timeout_ms(wake)) > 0 || cutoff->is_cut()) throw Reached{};
      if (std::chrono::steady_clock::now() >= wake) break;
    }
  } else {
    // Without a wake-up descriptor nothing can interrupt the sleep, which runs to `wake`.
    std::this_thread::sleep_until(wake);
  }
  if (ends_at_deadline) throw Reached{};
}

}  // namespace deadline
