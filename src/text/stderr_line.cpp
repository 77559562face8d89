#include "text/stderr_line.hpp"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <mutex>

namespace text {
namespace {

void write_all(std::string_view bytes) noexcept {
  while (!bytes.empty()) {
    const ssize_t written = ::write(STDERR_FILENO, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
}

}  // namespace

void write_stderr_line(std::initializer_list<std::string_view> parts) noexcept {
  static std::mutex stderr_lock;
  // A line goes out in one write up to the size a pipe takes whole (PIPE_BUF), so that no
  // other writer to the same standard error can come between its pieces; a longer one goes
  // out in pieces of that size, all under the lock.
  std::array<char, PIPE_BUF> buffer;
  std::size_t size = 0;
  const std::lock_guard lock(stderr_lock);
  for (const std::string_view part : parts) {
    for (const char c : part) {
      if (size == buffer.size()) {
        write_all({buffer.data(), size});
        size = 0;
      }
      buffer[size++] = c == '\n' || c == '\r' ? ' ' : c;
    }
  }
  if (size == buffer.size()) {
    write_all({buffer.data(), size});
    size = 0;
  }
  buffer[size++] = '\n';
  write_all({buffer.data(), size});
}

}  // namespace text
