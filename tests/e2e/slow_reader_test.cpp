// A client that stops reading the sidecar's answers: the sidecar holds back instead of keeping
// answers without bound, loses none once the client reads again, and still exits at the end of
// its input.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "e2e/support/mcp_client.hpp"
#include "e2e/support/sidecar_process.hpp"

namespace e2e {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The sidecar is built with the same sanitizer as this test; their bookkeeping (such as the
// quarantine of freed memory) makes its resident memory no measure of the sidecar's own.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

const Environment kClaims = {{"MARKETPLACE_MCP_CLAIMS_JSON", R"({"sub":"e2e"})"}};

// A number from the process's status file, such as VmRSS (in kB) or Threads.
std::optional<long> status_number(int pid, std::string_view field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with(field) && line.size() > field.size() && line[field.size()] == ':') {
      return std::stol(line.substr(field.size() + 1));
    }
  }
  return std::nullopt;
}

TEST(SlowReader, AClientThatPausesReadingKeepsTheSidecarBoundedAndGetsEveryAnswer) {
  // Unbounded, ten seconds of this grew the sidecar to 440 MB and 514 threads.
  constexpr int kRequests = 400'000;
  constexpr long kMostResidentKb = 160 * 1024;
  constexpr long kMostThreads = 64;
  McpClient client(kClaims);
  client.handshake();
  SidecarProcess& sidecar = client.process();
  // The client writes as fast as the sidecar takes its lines, and reads nothing for a while.
  std::thread writer([&] {
    for (int id = 1; id <= kRequests; ++id) {
      if (!sidecar.send_line(R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
                             R"(,"method":"ping"})")) {
        return;
      }
    }
  });
  long most_resident = 0;
  long most_threads = 0;
  for (const auto end = Clock::now() + 3s; Clock::now() < end;) {
    most_resident = std::max(most_resident, status_number(sidecar.pid(), "VmRSS").value_or(0));
    most_threads = std::max(most_threads, status_number(sidecar.pid(), "Threads").value_or(0));
    std::this_thread::sleep_for(50ms);
  }
  int answered = 0;
  while (answered < kRequests && sidecar.read_line()) ++answered;
  writer.join();
  EXPECT_EQ(answered, kRequests);
  EXPECT_GT(most_resident, 0);
  if (!kSanitized) {
    EXPECT_LT(most_resident, kMostResidentKb);
  }
  EXPECT_LT(most_threads, kMostThreads);
  sidecar.close_input();
  EXPECT_EQ(sidecar.wait_exit(), 0);
}

// Far more answer text than a pipe holds: with nothing reading, the sidecar's write blocks.
void send_tool_lists(SidecarProcess& sidecar, int count) {
  for (int id = 1; id <= count; ++id) {
    sidecar.send_line(R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
                      R"(,"method":"tools/list"})");
  }
}

TEST(SlowReader, EndOfInputEndsTheProcessWhileAnAnswersWriteIsBlocked) {
  McpClient client(kClaims);
  client.handshake();
  SidecarProcess& sidecar = client.process();
  send_tool_lists(sidecar, 200);
  std::this_thread::sleep_for(200ms);
  const auto closed = Clock::now();
  sidecar.close_input();
  EXPECT_EQ(sidecar.wait_exit(3s), 0);
  EXPECT_LT(Clock::now() - closed, 2s);
}

TEST(SlowReader, AClientThatReadsOnAfterItsInputEndsGetsOnlyWholeLines) {
  McpClient client(kClaims);
  client.handshake();
  SidecarProcess& sidecar = client.process();
  send_tool_lists(sidecar, 200);
  std::this_thread::sleep_for(200ms);  // the answers fill the pipe, and a write blocks
  sidecar.close_input();
  const std::string rest = sidecar.read_rest(3s);
  EXPECT_FALSE(rest.empty());
  EXPECT_TRUE(rest.ends_with('\n')) << "the output ended inside a line";
  EXPECT_EQ(sidecar.wait_exit(3s), 0);
}

}  // namespace
}  // namespace e2e
