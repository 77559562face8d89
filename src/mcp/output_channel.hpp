#pragma once
// The server's output: whole lines, never mixed, in the order they were handed in. Lines handed
// in while a write is under way leave together in the next write, made by the thread that was
// writing; no lock is held while a write blocks. Thread-safe.

#include <condition_variable>
#include <expected>
#include <mutex>
#include <string>
#include <string_view>

namespace mcp {

class OutputChannel {
 public:
  explicit OutputChannel(int fd) : fd_(fd) {}

  // Writes `line` and a line feed, or leaves them to the thread that is writing; fails with the
  // system's text of an error of a write this call made. After close() nothing is written and
  // the call succeeds.
  [[nodiscard]] std::expected<void, std::string> write_line(std::string_view line);

  // Stops all later writes and drops lines not yet written; a write in progress completes
  // first.
  void close();

 private:
  const int fd_;
  std::mutex lock_;
  std::condition_variable write_done_;
  std::string pending_;   // whole lines waiting for the writer; guarded by lock_
  std::string batch_;     // the lines being written; only the thread that is writing uses it
  bool writing_ = false;  // a thread is writing outside the lock; guarded by lock_
  bool closed_ = false;   // guarded by lock_
};

}  // namespace mcp
