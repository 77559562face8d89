#pragma once
// Reads lines from a file descriptor (blocking). Not thread-safe: one reader at a time.

#include <optional>
#include <string>

namespace mcp {

class LineReader {
 public:
  explicit LineReader(int fd) : fd_(fd) {}

  // The next line without its line feed. A last line without a line feed is returned too. The
  // room a long line took is not kept after it.
  // Absent at the end of input; a read error counts as the end of input.
  std::optional<std::string> next_line();

  // Whether next_line() can return a whole line without reading.
  bool has_buffered_line() const;

 private:
  // The line from begin_ to `end`, where a line feed is.
  std::string take_line(std::size_t end);

  int fd_;
  std::string buffer_;
  std::size_t begin_ = 0;    // start of the first line not yet returned
  std::size_t scanned_ = 0;  // buffer_ before this offset holds no line feed past begin_
  bool ended_ = false;
};

}  // namespace mcp
