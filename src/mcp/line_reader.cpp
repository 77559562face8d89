#include "mcp/line_reader.hpp"

#include <unistd.h>

#include <cerrno>

namespace mcp {

std::optional<std::string> LineReader::next_line() {
  constexpr std::size_t kChunk = 64 * 1024;
  for (;;) {
    const std::size_t end = buffer_.find('\n', scanned_);
    if (end != std::string::npos) {
      std::string line = buffer_.substr(0, end);
      buffer_.erase(0, end + 1);
      scanned_ = 0;
      return line;
    }
    scanned_ = buffer_.size();
    if (ended_) {
      if (buffer_.empty()) return std::nullopt;
      std::string line = std::move(buffer_);
      buffer_.clear();
      scanned_ = 0;
      return line;
    }
    const std::size_t old_size = buffer_.size();
    buffer_.resize(old_size + kChunk);
    const ssize_t got = ::read(fd_, buffer_.data() + old_size, kChunk);
    if (got < 0 && errno == EINTR) {
      buffer_.resize(old_size);
      continue;
    }
    buffer_.resize(old_size + (got > 0 ? static_cast<std::size_t>(got) : 0));
    if (got <= 0) ended_ = true;
  }
}

}  // namespace mcp
