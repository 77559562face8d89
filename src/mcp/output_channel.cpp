#include "mcp/output_channel.hpp"

#include <fcntl.h>

#include <algorithm>

#include "mcp/allocator.hpp"
#include "mcp/fd_write.hpp"
#include "mcp/spin_wait.hpp"

namespace mcp {
namespace {

// Room the two buffers keep once the output drains: enough for 64 answers of a search in flight,
// so that steady traffic does not allocate and free its buffers at every batch. While a backlog
// lasts they keep what it took, up to twice the bound, so that its batches reuse the same room.
constexpr std::size_t kKeptRoom = std::size_t{4} << 20;
// Writes go out in parts of at most this size, so that close() sees whether the client still
// takes bytes: a pipe's blocking write returns only once all of its bytes are taken.
constexpr std::size_t kLargestWrite = 64 * 1024;

// Where writing may stop once the output is closed: at `done` when it is the start of a line,
// or else at the end of the line under way.
std::size_t end_of_line_under_way(std::string_view batch, std::size_t done) {
  if (done == 0 || batch[done - 1] == '\n') return done;
  const std::size_t feed = batch.find('\n', done);
  return feed == std::string_view::npos ? batch.size() : feed + 1;
}

}  // namespace

std::unique_lock<std::mutex> OutputChannel::lock_for_writing() {
  // Lines come from many workers at once, and each holds the lock only to copy its line.
  std::unique_lock lock(lock_, std::defer_lock);
  lock_spinning_first(lock);
  return lock;
}

std::expected<void, std::error_code> OutputChannel::write_line(std::string_view line) {
  std::unique_lock lock = lock_for_writing();
  return append_and_write(lock, line);
}

std::expected<void, std::error_code> OutputChannel::write_answer(std::string_view line,
                                                                 std::size_t held) {
  std::unique_lock lock = lock_for_writing();
  answered_.fetch_add(held, std::memory_order_release);
  return append_and_write(lock, line);
}

void OutputChannel::release(std::size_t held) {
  const std::lock_guard guard(lock_);
  answered_.fetch_add(held, std::memory_order_release);
  tell_waiters();
  if (flush_waiters_ > 0) flushed_.notify_all();
}

bool OutputChannel::wait_for_room(std::chrono::milliseconds timeout) {
  std::unique_lock lock(lock_);
  ++room_waiters_;
  const bool room = room_.wait_for(lock, timeout, [this] { return has_room(); });
  --room_waiters_;
  return room;
}

void OutputChannel::wait_for_unwritten_room() {
  std::unique_lock lock(lock_);
  ++room_waiters_;
  room_.wait(lock, [this] {
    return closed_ || unwritten_.load(std::memory_order_relaxed) < bounds_.held_bytes;
  });
  --room_waiters_;
}

bool OutputChannel::wait_until_flushed(std::chrono::milliseconds timeout) {
  std::unique_lock lock(lock_);
  ++flush_waiters_;
  const bool flushed = flushed_.wait_for(
      lock, timeout, [this] { return (held_now() == 0 && !writing_) || write_failure_; });
  --flush_waiters_;
  return flushed;
}

std::optional<std::error_code> OutputChannel::write_failure() const {
  const std::lock_guard guard(lock_);
  return write_failure_;
}

std::expected<void, std::error_code> OutputChannel::append_and_write(
    std::unique_lock<std::mutex>& lock, std::string_view line) {
  note_thread_block(line.size());  // the line was built by this thread, in its arena
  if (closed_) return {};
  // Room first, so that a failed allocation leaves no line without its line feed.
  pending_.reserve(pending_.size() + line.size() + 1);
  pending_.append(line);
  pending_.push_back('\n');
  if (unwritten_.fetch_add(line.size() + 1, std::memory_order_relaxed) + line.size() + 1 >=
      bounds_.held_bytes) {
    backlog_to_give_back_ = true;
  }
  tell_waiters();  // the request just answered may be what the reader waits for
  if (writing_) return {};
  writing_ = true;
  std::error_code failure;
  while (!pending_.empty() && !closed_) {
    // Both buffers keep their room from batch to batch, so that nothing is allocated under the
    // lock once the traffic has found its size.
    batch_.swap(pending_);
    lock.unlock();
    const std::expected<void, std::error_code> written = write_batch();
    const std::size_t done = batch_.size();
    batch_.clear();
    // A very long answer's room is not kept for the rest of the connection.
    if (batch_.capacity() > std::max(kKeptRoom, 2 * bounds_.held_bytes)) std::string().swap(batch_);
    lock_spinning_first(lock);
    unwritten_.fetch_sub(done, std::memory_order_relaxed);
    if (!written) {
      if (!write_failure_) write_failure_ = written.error();
      if (!failure) failure = written.error();
    }
    tell_waiters();
  }
  writing_ = false;
  if (flush_waiters_ > 0) flushed_.notify_all();
  // Memory goes back only once a backlog is over: the answers it held are freed by then. Giving
  // back at every drain would make a client that reads fast pay, at each answer, for pages that
  // the allocator would have reused.
  if (!closed_ && backlog_to_give_back_ && held_now() == 0) {
    backlog_to_give_back_ = false;
    if (pending_.capacity() > kKeptRoom) std::string().swap(pending_);
    if (batch_.capacity() > kKeptRoom) std::string().swap(batch_);
    lock.unlock();
    give_back_free_memory();
    // The workers' threads keep the ends of their arenas until each gives them back itself.
    if (backlog_drained_) backlog_drained_();
  }
  if (failure) return std::unexpected(failure);
  return {};
}

void OutputChannel::give_back_room() {
  const std::lock_guard guard(lock_);
  // batch_ is the writing thread's while it writes, outside the lock.
  if (writing_ || closed_) return;
  if (pending_.empty()) std::string().swap(pending_);
  std::string().swap(batch_);
}

std::expected<void, std::error_code> OutputChannel::write_batch() {
  const std::string_view batch = batch_;
  std::size_t end = batch.size();
  std::size_t done = 0;
  bool stopping = false;
  while (done < end) {
    if (!stopping && closing_.load(std::memory_order_relaxed)) {
      stopping = true;
      end = end_of_line_under_way(batch, done);
      if (done == end) break;
    }
    const std::expected<std::size_t, std::error_code> written =
        write_some(fd_, batch.substr(done, std::min(end - done, kLargestWrite)));
    if (!written) return std::unexpected(written.error());
    done += *written;
    written_.fetch_add(*written, std::memory_order_relaxed);
  }
  return {};
}

// Wakes the threads that wait for room once there may be some. Called with the lock held.
void OutputChannel::tell_waiters() {
  if (room_waiters_ > 0 && unwritten_.load(std::memory_order_relaxed) < bounds_.held_bytes) {
    room_.notify_all();
  }
}

void OutputChannel::close() {
  // The client is taken to have stopped reading once it takes no byte for this long.
  constexpr auto kLongestStall = std::chrono::milliseconds(500);
  std::unique_lock lock(lock_);
  closed_ = true;
  closing_.store(true, std::memory_order_relaxed);
  unwritten_.fetch_sub(pending_.size(), std::memory_order_relaxed);
  pending_.clear();
  room_.notify_all();  // workers waiting to build an answer go on; it is dropped
  // A blocking write into a pipe returns only once the client took all of its bytes, which a
  // slow client may take longer than the stall allowed to do; a write that does not block
  // returns with what the client made room for, so progress shows as it is made. The flags
  // are put back after, as the descriptor may be shared with the process that started this one.
  const int flags = ::fcntl(fd_, F_GETFL);
  const bool made_nonblocking =
      flags >= 0 && (flags & O_NONBLOCK) == 0 && ::fcntl(fd_, F_SETFL, flags | O_NONBLOCK) == 0;
  // The stall is counted from the last byte seen taken, looked for in short steps: a write that
  // was already under way when closing began may still end after it, and must not make a client
  // that takes nothing more wait a whole stall again.
  constexpr auto kLook = std::chrono::milliseconds(20);
  ++flush_waiters_;
  std::size_t written_seen = written_.load(std::memory_order_relaxed);
  auto last_taken = std::chrono::steady_clock::now();
  while (!flushed_.wait_for(lock, kLook, [this] { return !writing_; })) {
    const std::size_t written_now = written_.load(std::memory_order_relaxed);
    const auto now = std::chrono::steady_clock::now();
    if (written_now != written_seen) {
      written_seen = written_now;
      last_taken = now;
    } else if (now - last_taken >= kLongestStall) {
      break;
    }
  }
  --flush_waiters_;
  if (made_nonblocking) ::fcntl(fd_, F_SETFL, flags);
}

}  // namespace mcp
