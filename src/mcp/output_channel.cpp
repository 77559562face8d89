#include "mcp/output_channel.hpp"

#include "mcp/fd_write.hpp"
#include "mcp/spin_wait.hpp"

namespace mcp {
namespace {

constexpr std::size_t kKeptRoom = 1 << 20;

}  // namespace

std::unique_lock<std::mutex> OutputChannel::lock_for_writing() {
  // Lines come from many workers at once, and each holds the lock only to copy its line.
  std::unique_lock lock(lock_, std::defer_lock);
  lock_spinning_first(lock);
  return lock;
}

std::expected<void, std::string> OutputChannel::write_line(std::string_view line) {
  std::unique_lock lock = lock_for_writing();
  return append_and_write(lock, line);
}

void OutputChannel::owe_answer() { owed_.fetch_add(1, std::memory_order_relaxed); }

std::expected<void, std::string> OutputChannel::write_answer(std::string_view line) {
  std::unique_lock lock = lock_for_writing();
  owed_.fetch_sub(1, std::memory_order_relaxed);
  return append_and_write(lock, line);
}

bool OutputChannel::wait_for_room(std::chrono::milliseconds timeout) {
  std::unique_lock lock(lock_);
  if (has_room()) return true;
  reader_waiting_ = true;
  const bool room = room_.wait_for(lock, timeout, [this] { return has_room(); });
  reader_waiting_ = false;
  return room;
}

std::expected<void, std::string> OutputChannel::append_and_write(std::unique_lock<std::mutex>& lock,
                                                                 std::string_view line) {
  if (closed_) return {};
  pending_.append(line);
  pending_.push_back('\n');
  unwritten_.fetch_add(line.size() + 1, std::memory_order_relaxed);
  if (writing_) {
    tell_reader();  // an answer owed fewer may be what it waits for
    return {};
  }
  writing_ = true;
  std::expected<void, std::string> outcome;
  while (!pending_.empty() && !closed_) {
    // Both buffers keep their room from batch to batch, so that nothing is allocated under the
    // lock once the traffic has found its size.
    batch_.swap(pending_);
    lock.unlock();
    std::expected<void, std::string> written = write_all(fd_, batch_);
    const std::size_t done = batch_.size();
    batch_.clear();
    // A very long answer's room is not kept for the rest of the connection.
    if (batch_.capacity() > kKeptRoom) std::string().swap(batch_);
    lock_spinning_first(lock);
    unwritten_.fetch_sub(done, std::memory_order_relaxed);
    tell_reader();
    if (!written && outcome) outcome = std::move(written);
  }
  writing_ = false;
  if (closed_) write_done_.notify_all();
  return outcome;
}

// Wakes a reader that holds back once there is room again. Called with the lock held.
void OutputChannel::tell_reader() {
  if (reader_waiting_ && has_room()) room_.notify_one();
}

void OutputChannel::close() {
  // Long enough for a client that reads to get the lines under way whole, short enough that one
  // that stopped reading still sees the process end soon.
  constexpr auto kLongestWaitForWrite = std::chrono::milliseconds(500);
  std::unique_lock lock(lock_);
  closed_ = true;
  unwritten_.fetch_sub(pending_.size(), std::memory_order_relaxed);
  pending_.clear();
  write_done_.wait_for(lock, kLongestWaitForWrite, [this] { return !writing_; });
}

}  // namespace mcp
