#include "mcp/stderr_line.hpp"

#include <unistd.h>

#include <mutex>
#include <string>

#include "mcp/fd_write.hpp"

namespace mcp {

void write_stderr_line(std::string_view text) {
  static std::mutex stderr_lock;
  std::string line;
  line.reserve(text.size() + 1);
  line.append(text);
  line.push_back('\n');
  const std::lock_guard lock(stderr_lock);
  // A diagnostic that cannot be written has nowhere else to go.
  static_cast<void>(write_all(STDERR_FILENO, line));
}

}  // namespace mcp
