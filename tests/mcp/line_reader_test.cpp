/*
 * Checks how LineReader splits the bytes of a file descriptor into lines: the line feed is
 * dropped, a carriage return is kept, and an unfinished last line still counts. lines_of feeds it
 * through a pipe filled by a second thread.
 */
#include "mcp/line_reader.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <string>
#include <thread>
#include <vector>

namespace mcp {
namespace {

// Every line a reader returns for `input`, written into a pipe and then closed.
std::vector<std::string> lines_of(const std::string& input) {
  std::array<int, 2> fds{};
  EXPECT_EQ(::pipe2(fds.data(), O_CLOEXEC), 0);
  // A pipe holds a limited number of bytes, so writing 400,001 of them on the reading thread could
  // block for good.
  std::thread writer([&] {
    std::string_view rest = input;
    while (!rest.empty()) {
      // write may take only part of the bytes, so the loop continues with the rest.
      const ssize_t written = ::write(fds[1], rest.data(), rest.size());
      if (written <= 0) break;
      rest.remove_prefix(static_cast<std::size_t>(written));
    }
    ::close(fds[1]);
  });
  LineReader reader(fds[0]);
  std::vector<std::string> lines;
  while (std::optional<std::string> line = reader.next_line()) lines.push_back(*line);
  writer.join();
  ::close(fds[0]);
  return lines;
}

TEST(LineReader, SplitsInputAtLineFeeds) {
  const std::string long_line(200'000, 'x');
  struct Case {
    const char* name;
    std::string input;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {"nothing", "", {}},
      {"one line", "a\n", {"a"}},
      {"last line without a line feed", "a\nb", {"a", "b"}},
      {"empty lines are lines", "\n\na\n", {"", "", "a"}},
      {"carriage returns stay", "a\r\nb\r\n", {"a\r", "b\r"}},
      {"lines longer than a read", long_line + "\n" + long_line, {long_line, long_line}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(lines_of(c.input), c.lines);
  }
}

TEST(LineReader, ManySmallLinesInOneRead) {
  std::string input;
  std::vector<std::string> expected;
  // The 5000 lines come to 23,890 bytes, so one read can bring many lines, and the reader must
  // keep the rest for later calls.
  for (int i = 0; i < 5000; ++i) {
    expected.push_back(std::to_string(i));
    input += expected.back() + "\n";
  }
  EXPECT_EQ(lines_of(input), expected);
}

}  // namespace
}  // namespace mcp
