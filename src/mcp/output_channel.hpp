#pragma once
// The server's output: whole lines, never mixed, in the order they were handed in. Lines handed
// in while a write is under way leave together in the next write, made by the thread that was
// writing; no lock is held while a write blocks.
//
// It also keeps the one bound on what the server holds for its client, in bytes: requests taken
// and not yet answered, and answers handed in and not yet written. At the bound the reader takes
// no more requests, and a worker builds no answer while the unwritten answers alone reach it, so
// a client that stops reading stops the server too, whatever the sizes of its requests and
// answers. Thread-safe.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

namespace mcp {

struct OutputBounds {
  // Requests taken and not answered plus answers not yet written.
  std::size_t held_bytes = std::size_t{8} << 20;
};

class OutputChannel {
 public:
  explicit OutputChannel(int fd, OutputBounds bounds = {}) : fd_(fd), bounds_(bounds) {}

  // Writes `line` and a line feed, or leaves them to the thread that is writing; fails with the
  // system's error of a write this call made. After close() nothing is written and
  // the call succeeds.
  [[nodiscard]] std::expected<void, std::error_code> write_line(std::string_view line);

  // A request was taken that holds `bytes` until its answer is handed in.
  void hold(std::size_t bytes) { taken_.fetch_add(bytes, std::memory_order_release); }
  // write_line for the answer to a request that hold() counted with `held` bytes; they are let
  // go even when handing the answer in fails.
  [[nodiscard]] std::expected<void, std::error_code> write_answer(std::string_view line,
                                                                  std::size_t held);
  // Lets go of a request's bytes without an answer.
  void release(std::size_t held);

  // The bytes that may still be held before the bound: what is held now subtracted from it, or
  // 0. Without a lock.
  [[nodiscard]] std::size_t room() const {
    const std::size_t held = held_now() + unwritten_.load(std::memory_order_relaxed);
    return held < bounds_.held_bytes ? bounds_.held_bytes - held : 0;
  }
  // Whether the reader may take another request: what is held is below the bound.
  [[nodiscard]] bool has_room() const { return room() > 0; }
  // has_room(), waiting up to `timeout` for it.
  [[nodiscard]] bool wait_for_room(std::chrono::milliseconds timeout);

  // Waits until the answers not yet written are below the bound, or the output is closed: called
  // before an answer is built, so that answers waiting for a client that does not read stay
  // bounded. Those answers leave only when the client reads, never when a worker does more.
  void wait_to_build_answer() {
    if (unwritten_.load(std::memory_order_relaxed) >= bounds_.held_bytes) wait_for_unwritten_room();
  }

  // Waits until every request taken is answered and every line handed in is written, or a write
  // failed, up to `timeout`; false when neither happened in time.
  [[nodiscard]] bool wait_until_flushed(std::chrono::milliseconds timeout);
  // The error of the first write that failed, if any.
  [[nodiscard]] std::optional<std::error_code> write_failure() const;

  // Has `drained` called, on the thread that wrote last, each time the output drains after a
  // backlog, once the allocator's free memory is given back. Called before the first line.
  void call_when_backlog_drained(std::function<void()> drained) {
    backlog_drained_ = std::move(drained);
  }

  // Lets go of the room the two buffers keep for the next answers, unless a write is under way:
  // for a quiet moment after large answers, which without a backlog keep it (up to 4 MiB each).
  void give_back_room();

  // Stops all later writes and drops lines not yet written. The line under way is finished
  // while the client keeps taking bytes, and abandoned once it takes none for about half a
  // second: a client that reads gets whole lines, and one that stopped reading does not keep
  // the process from ending.
  void close();

 private:
  // Takes the lock spinning first: it is held only to copy a line or swap the buffers.
  std::unique_lock<std::mutex> lock_for_writing();
  std::expected<void, std::error_code> append_and_write(std::unique_lock<std::mutex>& lock,
                                                        std::string_view line);
  // Writes batch_ without the lock; stops at the end of a line once the output is closed.
  std::expected<void, std::error_code> write_batch();
  void wait_for_unwritten_room();
  void tell_waiters();
  // Bytes of requests taken and not yet answered.
  std::size_t held_now() const {
    // Answered first: a request is counted as taken before its answer can be counted, so the
    // difference never goes below zero.
    const std::size_t answered = answered_.load(std::memory_order_acquire);
    return taken_.load(std::memory_order_acquire) - answered;
  }

  const int fd_;
  const OutputBounds bounds_;
  std::function<void()> backlog_drained_;
  mutable std::mutex lock_;
  std::condition_variable room_;     // the reader and workers wait here for room
  std::condition_variable flushed_;  // close() and wait_until_flushed() wait here for the writer
  std::string pending_;              // whole lines waiting for the writer; guarded by lock_
  std::string batch_;  // the lines being written; only the thread that is writing uses it
  // Lowered only under lock_, so that a thread waiting on room_ misses no change.
  std::atomic<std::size_t> unwritten_{0};  // bytes in pending_ and batch_
  // Bytes of requests answered or let go, so far; raised only under lock_, so that a thread
  // waiting on room_ misses no change.
  std::atomic<std::size_t> answered_{0};
  std::atomic<std::size_t> written_{0};  // bytes written so far, for close() to see progress
  std::atomic<bool> closing_{false};     // set under lock_ with closed_; read by the writer
  std::optional<std::error_code> write_failure_;  // guarded by lock_
  int room_waiters_ = 0;                          // guarded by lock_
  int flush_waiters_ = 0;                         // guarded by lock_
  bool writing_ = false;  // a thread is writing outside the lock; guarded by lock_
  bool closed_ = false;   // guarded by lock_
  // The unwritten bytes reached the bound since memory was last given back; guarded by lock_.
  bool backlog_to_give_back_ = false;
  // Bytes of requests taken so far. Apart from what the workers write, so that the reader
  // counts each request without waiting for the cache line that the workers pass around.
  alignas(64) std::atomic<std::size_t> taken_{0};
};

}  // namespace mcp
