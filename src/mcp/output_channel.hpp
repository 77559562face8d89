#pragma once
// The server's output: whole lines written one at a time under one lock, so answers finishing
// at the same moment never mix. Thread-safe.

#include <expected>
#include <mutex>
#include <string>
#include <string_view>

namespace mcp {

class OutputChannel {
 public:
  explicit OutputChannel(int fd) : fd_(fd) {}

  // Writes `line` and a line feed; fails with the system's text of the write error. After
  // close() nothing is written and the call succeeds.
  std::expected<void, std::string> write_line(std::string_view line);

  // Stops all later writes; a write in progress completes first.
  void close();

 private:
  const int fd_;
  std::mutex lock_;
  bool closed_ = false;  // guarded by lock_
};

}  // namespace mcp
