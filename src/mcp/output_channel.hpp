#pragma once
// The server's output: whole lines, never mixed, in the order they were handed in. Lines handed
// in while a write is under way leave together in the next write, made by the thread that was
// writing; no lock is held while a write blocks. It also tells the reader when to hold back: a
// client that stops reading must not make the server keep answers without bound. Thread-safe.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <expected>
#include <mutex>
#include <string>
#include <string_view>

namespace mcp {

struct OutputBounds {
  std::size_t unwritten_bytes = std::size_t{4} << 20;  // handed in, not yet written
  std::size_t owed_answers = 1024;                     // requests taken, answers not handed in
};

class OutputChannel {
 public:
  explicit OutputChannel(int fd, OutputBounds bounds = {}) : fd_(fd), bounds_(bounds) {}

  // Writes `line` and a line feed, or leaves them to the thread that is writing; fails with the
  // system's text of an error of a write this call made. After close() nothing is written and
  // the call succeeds.
  [[nodiscard]] std::expected<void, std::string> write_line(std::string_view line);

  // A request was taken whose answer will come through write_answer.
  void owe_answer();
  // write_line for an answer that owe_answer announced.
  [[nodiscard]] std::expected<void, std::string> write_answer(std::string_view line);

  // Whether both the answers owed and the bytes not yet written are below their bounds; without
  // a lock, so that the reader may ask before every request.
  [[nodiscard]] bool has_room() const {
    return owed_.load(std::memory_order_relaxed) < bounds_.owed_answers &&
           unwritten_.load(std::memory_order_relaxed) < bounds_.unwritten_bytes;
  }
  // has_room(), waiting up to `timeout` for it.
  [[nodiscard]] bool wait_for_room(std::chrono::milliseconds timeout);

  // Stops all later writes and drops lines not yet written. Waits a short while for a write in
  // progress, so that a client that reads gets whole lines, but no longer: a client that stopped
  // reading must not keep the process from ending.
  void close();

 private:
  // Takes the lock spinning first: it is held only to copy a line or swap the buffers.
  std::unique_lock<std::mutex> lock_for_writing();
  std::expected<void, std::string> append_and_write(std::unique_lock<std::mutex>& lock,
                                                    std::string_view line);
  void tell_reader();

  const int fd_;
  const OutputBounds bounds_;
  std::mutex lock_;
  std::condition_variable room_;        // the reader waits here for has_room()
  std::condition_variable write_done_;  // close() waits here for the write in progress
  std::string pending_;                 // whole lines waiting for the writer; guarded by lock_
  std::string batch_;  // the lines being written; only the thread that is writing uses it
  // Lowered only under lock_, so that a reader waiting on room_ misses no change.
  std::atomic<std::size_t> unwritten_{0};  // bytes in pending_ and batch_
  std::atomic<std::size_t> owed_{0};
  bool reader_waiting_ = false;  // guarded by lock_
  bool writing_ = false;         // a thread is writing outside the lock; guarded by lock_
  bool closed_ = false;          // guarded by lock_
};

}  // namespace mcp
