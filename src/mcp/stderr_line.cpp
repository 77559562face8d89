#include "mcp/stderr_line.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <mutex>
#include <new>
#include <string>

#include "mcp/fd_write.hpp"

namespace mcp {

void write_stderr_line(std::string_view text) noexcept { write_stderr_line(text, {}); }

void write_stderr_line(std::string_view first, std::string_view second) noexcept {
  static std::mutex stderr_lock;
  // Where memory ran out, the line's start is still written whole from the stack.
  std::array<char, 512> short_line;
  std::string line;
  std::string_view written;
  try {
    line.reserve(first.size() + second.size() + 1);
    line.append(first).append(second).push_back('\n');
    written = line;
  } catch (const std::bad_alloc&) {
    char* end = short_line.data();
    const std::size_t room = short_line.size() - 1;
    end = std::copy_n(first.begin(), std::min(first.size(), room), end);
    const auto used = static_cast<std::size_t>(end - short_line.data());
    end = std::copy_n(second.begin(), std::min(second.size(), room - used), end);
    *end++ = '\n';
    written =
        std::string_view(short_line.data(), static_cast<std::size_t>(end - short_line.data()));
  }
  const std::lock_guard lock(stderr_lock);
  // A diagnostic that cannot be written has nowhere else to go.
  static_cast<void>(write_all(STDERR_FILENO, written));
}

}  // namespace mcp
