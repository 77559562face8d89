#include "deadline/cutoff.hpp"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

namespace deadline {
namespace {

thread_local Cutoff* thread_cutoff = nullptr;
thread_local std::optional<SteadyTime> thread_call_deadline;

}  // namespace

Cutoff::Cutoff() : wake_fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

Cutoff::~Cutoff() {
  if (wake_fd_ >= 0) ::close(wake_fd_);
}

void Cutoff::cut() {
  {
    const std::lock_guard lock(mutex_);
    if (cut_) return;
    cut_ = true;
  }
  // The counter stays above zero, so every later poll of the descriptor finds it readable.
  if (wake_fd_ >= 0) {
    const std::uint64_t one = 1;
    static_cast<void>(::write(wake_fd_, &one, sizeof one));
  }
  stop_.request_stop();
}

bool Cutoff::is_cut() const {
  const std::lock_guard lock(mutex_);
  return cut_;
}

bool Cutoff::wait_for_calls(SteadyTime until) {
  std::unique_lock lock(mutex_);
  return calls_ended_.wait_until(lock, until, [&] { return running_ == 0; });
}

Cutoff::Call::Call(Cutoff* cutoff, std::optional<SteadyTime> deadline)
    : cutoff_(cutoff),
      previous_cutoff_(thread_cutoff),
      previous_call_deadline_(thread_call_deadline),
      deadline_(deadline) {
  thread_cutoff = cutoff;
  thread_call_deadline = deadline;
  if (cutoff_ == nullptr) return;
  // Counted under the same lock as the cut, so that the cut either sees the call or the call
  // sees the cut.
  const std::lock_guard lock(cutoff_->mutex_);
  ++cutoff_->running_;
  cut_before_start_ = cutoff_->cut_;
}

Cutoff::Call::~Call() {
  thread_cutoff = previous_cutoff_;
  thread_call_deadline = previous_call_deadline_;
  if (cutoff_ == nullptr) return;
  bool last = false;
  {
    const std::lock_guard lock(cutoff_->mutex_);
    last = --cutoff_->running_ == 0 && cutoff_->cut_;
  }
  if (last) cutoff_->calls_ended_.notify_all();
}

const Cutoff* current_cutoff() { return thread_cutoff; }

std::optional<SteadyTime> call_deadline() { return thread_call_deadline; }

}  // namespace deadline
