#include "mcp/output_channel.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

namespace mcp {
namespace {

using namespace std::chrono_literals;

class Pipe {
 public:
  Pipe() { EXPECT_EQ(::pipe2(fds_, O_CLOEXEC), 0); }
  ~Pipe() {
    ::close(fds_[0]);
    ::close(fds_[1]);
  }
  int read_end() const { return fds_[0]; }
  int write_end() const { return fds_[1]; }

  std::size_t unread() const {
    int bytes = 0;
    ::ioctl(fds_[0], FIONREAD, &bytes);
    return static_cast<std::size_t>(bytes);
  }

  std::string read_some() const {
    char chunk[64 * 1024];
    const ssize_t got = ::read(fds_[0], chunk, sizeof chunk);
    return got > 0 ? std::string(chunk, static_cast<std::size_t>(got)) : std::string();
  }

 private:
  int fds_[2] = {-1, -1};
};

TEST(OutputChannelConcurrent, LinesHandedInDuringABlockedWriteLeaveWithTheWriter) {
  Pipe pipe;
  OutputChannel output(pipe.write_end());
  const std::string big(1 << 20, 'x');  // far beyond what the pipe holds: its writer blocks
  auto first = std::async(std::launch::async, [&] { return output.write_line(big).has_value(); });
  const auto limit = std::chrono::steady_clock::now() + 5s;
  while (pipe.unread() == 0 && std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_GT(pipe.unread(), 0U);

  // Neither waits for the blocked write: their lines go out after it, in this order.
  for (const char* line : {"second", "third"}) {
    auto handed_in = std::async(std::launch::async, [&] { return output.write_line(line); });
    ASSERT_EQ(handed_in.wait_for(5s), std::future_status::ready);
    EXPECT_TRUE(handed_in.get().has_value());
  }

  std::string received;
  const std::string expected = big + "\nsecond\nthird\n";
  while (received.size() < expected.size()) {
    const std::string chunk = pipe.read_some();
    if (chunk.empty()) break;
    received += chunk;
  }
  EXPECT_TRUE(first.get());
  EXPECT_EQ(received, expected);
}

// A client that stopped reading must not keep the process from ending: close returns soon while
// a write blocks, and that write still ends its line whole.
TEST(OutputChannelConcurrent, CloseWaitsOnlyBrieflyForABlockedWriteAndDropsTheLinesBehindIt) {
  Pipe pipe;
  OutputChannel output(pipe.write_end());
  const std::string big(1 << 20, 'x');
  auto first = std::async(std::launch::async, [&] { return output.write_line(big).has_value(); });
  const auto limit = std::chrono::steady_clock::now() + 5s;
  while (pipe.unread() == 0 && std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_GT(pipe.unread(), 0U);
  EXPECT_TRUE(output.write_line("behind").has_value());

  auto closed = std::async(std::launch::async, [&] { output.close(); });
  ASSERT_EQ(closed.wait_for(2s), std::future_status::ready);
  EXPECT_TRUE(output.write_line("after").has_value());
  std::string received;
  while (received.size() < big.size() + 1) {
    const std::string chunk = pipe.read_some();
    if (chunk.empty()) break;
    received += chunk;
  }
  EXPECT_TRUE(first.get());
  EXPECT_EQ(received, big + "\n");
  EXPECT_EQ(pipe.unread(), 0U);
}

// The reader is held back while too many answers are owed or too many bytes wait to be written,
// and let go once they are handed in and written.
TEST(OutputChannelConcurrent, RoomEndsAtEitherBoundAndComesBackAsAnswersLeave) {
  Pipe pipe;
  OutputChannel output(pipe.write_end(), {.unwritten_bytes = 1 << 20, .owed_answers = 2});
  output.owe_answer();
  EXPECT_TRUE(output.has_room());
  output.owe_answer();
  EXPECT_FALSE(output.wait_for_room(10ms));
  EXPECT_TRUE(output.write_answer("one").has_value());
  EXPECT_TRUE(output.wait_for_room(10ms));

  // An answer beyond the byte bound blocks in the pipe: no room until the client reads it.
  const std::string big(1 << 20, 'x');
  auto written = std::async(std::launch::async, [&] { return output.write_answer(big); });
  const auto limit = std::chrono::steady_clock::now() + 5s;
  while (output.has_room() && std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_FALSE(output.wait_for_room(10ms));
  auto room = std::async(std::launch::async, [&] { return output.wait_for_room(5s); });
  std::size_t received = 0;
  while (received < big.size() + 5) {
    const std::string chunk = pipe.read_some();
    if (chunk.empty()) break;
    received += chunk.size();
  }
  EXPECT_TRUE(room.get());
  EXPECT_TRUE(written.get().has_value());
}

}  // namespace
}  // namespace mcp
