#include "text/stderr_line.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Standard error sent into a packet pipe for the length of a test: each read returns exactly
// what one write wrote, so a line that went out in pieces comes back in pieces.
class CapturedStderr {
 public:
  CapturedStderr() {
    if (::pipe2(pipe_.data(), O_DIRECT | O_CLOEXEC) != 0) return;
    saved_ = ::dup(STDERR_FILENO);
    ::dup2(pipe_[1], STDERR_FILENO);
  }
  ~CapturedStderr() {
    restore();
    for (const int fd : pipe_) {
      if (fd >= 0) ::close(fd);
    }
  }

  bool capturing() const { return saved_ >= 0; }

  void restore() {
    if (saved_ < 0) return;
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
    saved_ = -1;
    ::close(pipe_[1]);
    pipe_[1] = -1;
  }

  // What each write to standard error wrote, in order; call after restore().
  std::vector<std::string> writes() const {
    std::vector<std::string> writes;
    std::string buffer(1 << 16, '\0');
    for (;;) {
      const ssize_t got = ::read(pipe_[0], buffer.data(), buffer.size());
      if (got <= 0) break;
      writes.emplace_back(buffer.data(), static_cast<std::size_t>(got));
    }
    return writes;
  }

 private:
  std::array<int, 2> pipe_{-1, -1};
  int saved_ = -1;
};

TEST(StderrLine, EachLineGoesOutWholeInOneWrite) {
  const std::string long_part(3000, 'x');
  struct Case {
    std::string_view name;
    std::initializer_list<std::string_view> parts;
    std::string line;
  };
  const Case cases[] = {
      {"parts joined", {"[pg] ", "rollback failed: ", "gone"}, "[pg] rollback failed: gone\n"},
      {"line breaks blanked", {"first\nsecond\r\nthird"}, "first second  third\n"},
      // A diagnostic that carries a server's long message: as long as a pipe takes whole.
      {"long line",
       {"[mcp] internal_error: ", long_part},
       "[mcp] internal_error: " + long_part + "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CapturedStderr captured;
    ASSERT_TRUE(captured.capturing());
    text::write_stderr_line(c.parts);
    captured.restore();
    EXPECT_EQ(captured.writes(), std::vector<std::string>{c.line});
  }
}

}  // namespace
