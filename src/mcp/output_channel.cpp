#include "mcp/output_channel.hpp"

#include "mcp/fd_write.hpp"
#include "mcp/spin_wait.hpp"

namespace mcp {
namespace {

constexpr std::size_t kKeptRoom = 1 << 20;

}  // namespace

std::expected<void, std::string> OutputChannel::write_line(std::string_view line) {
  // Lines come from many workers at once, and each holds the lock only to copy its line.
  std::unique_lock lock(lock_, std::defer_lock);
  lock_spinning_first(lock);
  if (closed_) return {};
  pending_.append(line);
  pending_.push_back('\n');
  if (writing_) return {};
  writing_ = true;
  std::expected<void, std::string> outcome;
  while (!pending_.empty() && !closed_) {
    // Both buffers keep their room from batch to batch, so that nothing is allocated under the
    // lock once the traffic has found its size.
    batch_.swap(pending_);
    lock.unlock();
    std::expected<void, std::string> written = write_all(fd_, batch_);
    batch_.clear();
    // A very long answer's room is not kept for the rest of the connection.
    if (batch_.capacity() > kKeptRoom) std::string().swap(batch_);
    lock_spinning_first(lock);
    if (!written && outcome) outcome = std::move(written);
  }
  writing_ = false;
  lock.unlock();
  write_done_.notify_all();
  return outcome;
}

void OutputChannel::close() {
  std::unique_lock lock(lock_);
  closed_ = true;
  pending_.clear();
  write_done_.wait(lock, [this] { return !writing_; });
}

}  // namespace mcp
