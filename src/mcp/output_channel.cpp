#include "mcp/output_channel.hpp"

#include "mcp/fd_write.hpp"

namespace mcp {

std::expected<void, std::string> OutputChannel::write_line(std::string_view line) {
  std::string bytes;
  bytes.reserve(line.size() + 1);
  bytes.append(line);
  bytes.push_back('\n');
  const std::lock_guard guard(lock_);
  if (closed_) return {};
  return write_all(fd_, bytes);
}

void OutputChannel::close() {
  const std::lock_guard guard(lock_);
  closed_ = true;
}

}  // namespace mcp
