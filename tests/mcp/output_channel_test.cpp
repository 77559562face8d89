#include "mcp/output_channel.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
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

  // Appends what arrives to `received` until it holds `size` bytes or the pipe ends.
  void read_on(std::string& received, std::size_t size) const {
    while (received.size() < size) {
      const std::string chunk = read_some();
      if (chunk.empty()) return;
      received += chunk;
    }
  }

 private:
  int fds_[2] = {-1, -1};
};

// Writes `line`, more than the pipe holds, on a thread of its own; returns once the write is
// under way, and yields whether it succeeded.
std::future<bool> write_blocking(OutputChannel& output, const Pipe& pipe, const std::string& line) {
  auto written =
      std::async(std::launch::async, [&] { return output.write_line(line).has_value(); });
  const auto limit = std::chrono::steady_clock::now() + 5s;
  while (pipe.unread() == 0 && std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(1ms);
  }
  return written;
}

TEST(OutputChannelConcurrent, LinesHandedInDuringABlockedWriteLeaveWithTheWriter) {
  Pipe pipe;
  OutputChannel output(pipe.write_end());
  const std::string big(1 << 20, 'x');  // far beyond what the pipe holds: its writer blocks
  auto first = write_blocking(output, pipe, big);
  ASSERT_GT(pipe.unread(), 0U);

  // Neither waits for the blocked write: their lines go out after it, in this order.
  for (const char* line : {"second", "third"}) {
    auto handed_in = std::async(std::launch::async, [&] { return output.write_line(line); });
    ASSERT_EQ(handed_in.wait_for(5s), std::future_status::ready);
    EXPECT_TRUE(handed_in.get().has_value());
  }

  std::string received;
  const std::string expected = big + "\nsecond\nthird\n";
  pipe.read_on(received, expected.size());
  EXPECT_TRUE(first.get());
  EXPECT_EQ(received, expected);
}

// A client that stopped reading must not keep the process from ending: close returns soon while
// a write blocks, and that write still ends its line whole.
TEST(OutputChannelConcurrent, CloseWaitsOnlyBrieflyForABlockedWriteAndDropsTheLinesBehindIt) {
  Pipe pipe;
  OutputChannel output(pipe.write_end());
  const std::string big(1 << 20, 'x');
  auto first = write_blocking(output, pipe, big);
  ASSERT_GT(pipe.unread(), 0U);
  EXPECT_TRUE(output.write_line("behind").has_value());

  auto closed = std::async(std::launch::async, [&] { output.close(); });
  ASSERT_EQ(closed.wait_for(2s), std::future_status::ready);
  EXPECT_TRUE(output.write_line("after").has_value());
  std::string received;
  pipe.read_on(received, big.size() + 1);
  EXPECT_TRUE(first.get());
  EXPECT_EQ(received, big + "\n");
  EXPECT_EQ(pipe.unread(), 0U);
}

// A client that takes bytes once after closing began, then nothing more: close() gives up half a
// second after that take, not a whole stall after the first look that saw it.
TEST(OutputChannelConcurrent, CloseCountsTheStallFromTheLastTake) {
  using Clock = std::chrono::steady_clock;
  Pipe pipe;
  OutputChannel output(pipe.write_end());
  const std::string big(1 << 20, 'x');
  auto first = write_blocking(output, pipe, big);
  ASSERT_GT(pipe.unread(), 0U);

  auto closed = std::async(std::launch::async, [&] {
    output.close();
    return Clock::now();
  });
  std::this_thread::sleep_for(100ms);
  const auto taken = Clock::now();
  std::string received = pipe.read_some();
  EXPECT_FALSE(received.empty());
  ASSERT_EQ(closed.wait_for(5s), std::future_status::ready);
  const auto given_up = closed.get();
  EXPECT_GE(given_up - taken, 500ms) << "close() gave up on a client that had just taken bytes";
  // Counted in windows from the start of closing, it would give up only after a second one,
  // about 900 ms after the take.
  EXPECT_LT(given_up - taken, 800ms);
  // The write under way still ends its line for a client that reads again.
  pipe.read_on(received, big.size() + 1);
  EXPECT_EQ(received, big + "\n");
  EXPECT_TRUE(first.get());
}

// The reader is held back while the requests taken and the answers not yet written reach the
// bound together, and let go once answers are handed in and written. Workers are held back only by
// the answers not yet written: requests wait for them to be answered.
TEST(OutputChannelConcurrent, RoomEndsAtTheBoundOfWhatIsHeldAndComesBackAsAnswersLeave) {
  Pipe pipe;
  OutputChannel output(pipe.write_end(), {.held_bytes = 1000});
  output.hold(600);
  EXPECT_TRUE(output.has_room());
  output.hold(500);
  EXPECT_FALSE(output.wait_for_room(10ms));
  auto built = std::async(std::launch::async, [&] { output.wait_to_build_answer(); });
  EXPECT_EQ(built.wait_for(1s), std::future_status::ready) << "requests held back a worker";
  EXPECT_TRUE(output.write_answer("one", 500).has_value());
  EXPECT_TRUE(output.wait_for_room(10ms));
  output.release(600);

  // An answer beyond the bound blocks in the pipe: no room, and no answer built, until the
  // client reads it.
  const std::string big(1 << 20, 'x');
  auto written = std::async(std::launch::async, [&] { return output.write_answer(big, 0); });
  const auto limit = std::chrono::steady_clock::now() + 5s;
  while (output.has_room() && std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_FALSE(output.wait_for_room(10ms));
  auto room = std::async(std::launch::async, [&] { return output.wait_for_room(5s); });
  auto next_built = std::async(std::launch::async, [&] { output.wait_to_build_answer(); });
  EXPECT_EQ(next_built.wait_for(50ms), std::future_status::timeout);
  std::size_t received = 0;
  while (received < big.size() + 5) {
    const std::string chunk = pipe.read_some();
    if (chunk.empty()) break;
    received += chunk.size();
  }
  EXPECT_TRUE(room.get());
  EXPECT_EQ(next_built.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(written.get().has_value());
}

// At the end a client that still reads, however slowly, gets the line under way whole before
// close() returns; the lines behind it are dropped. Each client takes some bytes at least every
// 100 ms, but the slow one takes less in half a second than one large write holds.
TEST(OutputChannelConcurrent, CloseFinishesTheLineUnderWayWhileTheClientTakesBytes) {
  struct Client {
    const char* name;
    std::size_t line_bytes;
    std::size_t read_bytes;
    std::chrono::milliseconds pause;
  };
  // At 16 KB every 10 ms, about a second to read: longer than close() waits for a client that
  // takes nothing.
  const Client clients[] = {
      {"fast", std::size_t{1} << 20, 16 * 1024, 10ms},
      {"slow", 200 * 1024, 4 * 1024, 70ms},
  };
  for (const Client& reading : clients) {
    SCOPED_TRACE(reading.name);
    Pipe pipe;
    OutputChannel output(pipe.write_end());
    const std::string big(reading.line_bytes, 'x');
    auto first = write_blocking(output, pipe, big);
    EXPECT_TRUE(output.write_line("behind").has_value());
    std::atomic<bool> closed{false};
    std::string received;
    std::thread client([&] {
      std::string chunk(reading.read_bytes, '\0');
      while (!closed) {
        const ssize_t got = ::read(pipe.read_end(), chunk.data(), chunk.size());
        if (got <= 0) break;
        received.append(chunk.data(), static_cast<std::size_t>(got));
        std::this_thread::sleep_for(reading.pause);
      }
    });
    output.close();
    closed = true;
    client.join();
    EXPECT_EQ(received.size() + pipe.unread(), big.size() + 1)
        << "close() gave up on a reading client";
    pipe.read_on(received, big.size() + 1);
    EXPECT_EQ(received, big + "\n");
    EXPECT_TRUE(first.get());
  }
}

}  // namespace
}  // namespace mcp
