#include "mcp/line_reader.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace mcp {

bool LineReader::has_buffered_line() const {
  return buffer_.find('\n', std::max(begin_, scanned_)) != std::string::npos;
}

std::string LineReader::take_line(std::size_t end) {
  constexpr std::size_t kKeptRoom = 1 << 20;
  if (end - begin_ <= kKeptRoom) {
    std::string line = buffer_.substr(begin_, end - begin_);
    begin_ = end + 1;
    return line;
  }
  // A long line leaves with the buffer that holds it, neither copied nor keeping its room here
  // once it is freed.
  std::string rest = buffer_.substr(end + 1);
  std::string line = std::move(buffer_);
  line.resize(end);
  line.erase(0, begin_);
  buffer_ = std::move(rest);
  begin_ = 0;
  scanned_ = 0;
  return line;
}

std::optional<std::string> LineReader::next_line() {
  constexpr std::size_t kChunk = 64 * 1024;
  for (;;) {
    const std::size_t end = buffer_.find('\n', std::max(begin_, scanned_));
    if (end != std::string::npos) return take_line(end);
    if (ended_) {
      if (begin_ == buffer_.size()) return std::nullopt;
      std::string line = buffer_.substr(begin_);
      begin_ = buffer_.size();
      return line;
    }
    // Lines already returned are dropped only when more input is needed, so a chunk holding
    // many lines is not shifted once per line.
    buffer_.erase(0, begin_);
    begin_ = 0;
    scanned_ = buffer_.size();
    // The room for the read is not cleared first: at one request in flight, clearing 64 KiB
    // per line cost more than reading it.
    const std::size_t old_size = buffer_.size();
    ssize_t got = 0;
    buffer_.resize_and_overwrite(old_size + kChunk, [&](char* data, std::size_t) {
      do {
        got = ::read(fd_, data + old_size, kChunk);
      } while (got < 0 && errno == EINTR);
      return old_size + (got > 0 ? static_cast<std::size_t>(got) : 0);
    });
    if (got <= 0) ended_ = true;
  }
}

}  // namespace mcp
