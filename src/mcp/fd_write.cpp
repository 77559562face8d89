#include "mcp/fd_write.hpp"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace mcp {

std::expected<std::size_t, std::error_code> write_some(int fd, std::string_view bytes) {
  for (;;) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written >= 0) return static_cast<std::size_t>(written);
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      // A descriptor that does not block waits here instead, until it takes bytes again.
      pollfd writable{fd, POLLOUT, 0};
      if (::poll(&writable, 1, -1) >= 0 || errno == EINTR) continue;
    }
    if (errno != EINTR) return std::unexpected(std::error_code(errno, std::generic_category()));
  }
}

}  // namespace mcp
