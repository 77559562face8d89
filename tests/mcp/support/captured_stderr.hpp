#pragma once
// Captures what the process writes to file descriptor 2 while the object lives: standard error
// is pointed at a pipe, and take() restores it and returns everything written meanwhile.
// Meant for small amounts of text (the pipe's buffer is not drained until take()).

#include <unistd.h>

#include <string>

namespace mcp_test {

class CapturedStderr {
 public:
  CapturedStderr() {
    if (::pipe(pipe_) != 0) return;
    saved_ = ::dup(STDERR_FILENO);
    ::dup2(pipe_[1], STDERR_FILENO);
    ::close(pipe_[1]);
  }
  ~CapturedStderr() { (void)take(); }
  CapturedStderr(const CapturedStderr&) = delete;
  CapturedStderr& operator=(const CapturedStderr&) = delete;

  std::string take() {
    std::string text;
    if (saved_ < 0) return text;
    ::dup2(saved_, STDERR_FILENO);  // closes the pipe's last write end
    ::close(saved_);
    saved_ = -1;
    char buffer[4096];
    for (ssize_t n; (n = ::read(pipe_[0], buffer, sizeof buffer)) > 0;) text.append(buffer, n);
    ::close(pipe_[0]);
    return text;
  }

 private:
  int pipe_[2] = {-1, -1};
  int saved_ = -1;
};

}  // namespace mcp_test
