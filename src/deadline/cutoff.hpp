#pragma once
// Ends the calls that run under it before their deadlines. Once cut, every wait of such a call
// (deadline/waits.hpp) throws deadline::Reached at once, as at its deadline, so the call unwinds
// the way a timed-out call does; a call that begins after the cut is told so before it starts.
// The sidecar cuts its calls when its input ends.
//
// Thread-safe.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <stop_token>

#include "deadline/deadline.hpp"

namespace deadline {

class Cutoff {
 public:
  Cutoff();
  ~Cutoff();
  Cutoff(const Cutoff&) = delete;
  Cutoff& operator=(const Cutoff&) = delete;

  // Ends every call under the cutoff, now and later.
  void cut();
  bool is_cut() const;

  // Waits until no call runs under the cutoff, at most until `until`; true when none does.
  bool wait_for_calls(SteadyTime until);

  // Readable once cut, for waits on a socket; -1 when the system gave none, and such waits then
  // end at their deadline only.
  int wake_fd() const { return wake_fd_; }
  std::stop_token stop_token() const { return stop_.get_token(); }

  // One call's time on its thread: sets the thread's deadline (deadline::Scoped) and, with a
  // cutoff, counts the call under it and ends its waits at the cut.
  class Call {
   public:
    Call(Cutoff* cutoff, std::optional<SteadyTime> deadline);
    ~Call();
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;

    // The cutoff came before the call began, which must then not start.
    bool cut_before_start() const { return cut_before_start_; }

   private:
    Cutoff* cutoff_;
    Cutoff* previous_cutoff_;
    std::optional<SteadyTime> previous_call_deadline_;
    Scoped deadline_;
    bool cut_before_start_ = false;
  };

 private:
  int wake_fd_ = -1;
  std::stop_source stop_;
  mutable std::mutex mutex_;
  std::condition_variable calls_ended_;
  // Guarded by mutex_:
  std::size_t running_ = 0;
  bool cut_ = false;
};

// The cutoff of the call the calling thread runs; null outside a call or for a call without one.
const Cutoff* current_cutoff();

// The deadline of the call the calling thread runs, which the server is to end the call's
// statements at; none outside a call. Unlike current(), the shorter limits a step of the call
// sets for itself do not change it.
std::optional<SteadyTime> call_deadline();

}  // namespace deadline
