// A client that stops reading the sidecar's answers: the sidecar holds back instead of keeping
// answers without bound, loses none once the client reads again, and still exits at the end of
// its input.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "e2e/support/mcp_client.hpp"
#include "e2e/support/sidecar_process.hpp"
#include "e2e/support/tool_arguments.hpp"
#include "json/parse.hpp"
#include "json/write.hpp"
#include "mcp/worker_pool.hpp"
#include "support/build_speed.hpp"

namespace e2e {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

using test_support::for_this_build;
using test_support::kSanitized;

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

// Reads `count` answers and checks that they answer the ids 1 to `count`, each once.
void expect_each_answered_once(SidecarProcess& sidecar, int count) {
  std::vector<int> answers(static_cast<std::size_t>(count) + 1, 0);
  for (int i = 0; i < count; ++i) {
    const std::optional<std::string> line = sidecar.read_line(for_this_build(10s));
    ASSERT_TRUE(line.has_value()) << "answer " << i << " of " << count << " never came";
    const auto message = json::parse(*line);
    ASSERT_TRUE(message.has_value()) << *line;
    const json::Value* id = message->find("id");
    ASSERT_TRUE(id != nullptr && id->kind() == json::Kind::kUnsigned) << *line;
    ASSERT_TRUE(id->as_unsigned() >= 1 && id->as_unsigned() <= static_cast<std::uint64_t>(count))
        << *line;
    ++answers[id->as_unsigned()];
  }
  for (int id = 1; id <= count; ++id) {
    EXPECT_EQ(answers[static_cast<std::size_t>(id)], 1) << "request " << id;
  }
}

TEST(SlowReader, AClientThatPausesReadingKeepsTheSidecarBoundedAndGetsEveryAnswer) {
  // Unbounded, ten seconds of this grew the sidecar to 440 MB and 514 threads.
  constexpr int kRequests = 400'000;
  constexpr long kMostResidentKb = 160 * 1024;
  // The reader, and the workers of each kind, as many as processors at most.
  const long most_threads = 2 * static_cast<long>(mcp::processors_available()) + 4;
  McpClient client(kSubjectOnlyClaims);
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
  long threads_seen = 0;
  for (const auto end = Clock::now() + 3s; Clock::now() < end;) {
    most_resident = std::max(most_resident, status_number(sidecar.pid(), "VmRSS").value_or(0));
    threads_seen = std::max(threads_seen, status_number(sidecar.pid(), "Threads").value_or(0));
    std::this_thread::sleep_for(50ms);
  }
  expect_each_answered_once(sidecar, kRequests);
  writer.join();
  EXPECT_GT(most_resident, 0);
  if (!kSanitized) {
    EXPECT_LT(most_resident, kMostResidentKb);
  }
  EXPECT_LE(threads_seen, most_threads);
  sidecar.close_input();
  EXPECT_EQ(sidecar.wait_exit(), 0);
}

// Half of what a pipe holds by default, which a writer that blocks fills at least: answers that
// far along are being written, and with the rest of them the write soon blocks.
constexpr std::size_t kHalfAPipe = 32 * 1024;

// Far more answer text than a pipe holds: with nothing reading, the sidecar's write blocks.
void send_tool_lists(SidecarProcess& sidecar, int count) {
  for (int id = 1; id <= count; ++id) {
    sidecar.send_line(R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
                      R"(,"method":"tools/list"})");
  }
}

TEST(SlowReader, EndOfInputEndsTheProcessWhileAnAnswersWriteIsBlocked) {
  McpClient client(kSubjectOnlyClaims);
  client.handshake();
  SidecarProcess& sidecar = client.process();
  send_tool_lists(sidecar, 200);
  ASSERT_TRUE(sidecar.wait_unread_output(kHalfAPipe, for_this_build(10s)));
  const auto closed = Clock::now();
  sidecar.close_input();
  EXPECT_EQ(sidecar.wait_exit(for_this_build(3s)), 0);
  EXPECT_LT(Clock::now() - closed, for_this_build(1s));
}

// Before the handshake too: the answers to a client's probes for a newer protocol are written by
// workers, so the end of its input ends the process while nothing reads them.
TEST(SlowReader, EndOfInputBeforeTheHandshakeEndsTheProcessWhileAnAnswersWriteIsBlocked) {
  SidecarProcess sidecar(kSubjectOnlyClaims);
  for (int id = 1; id <= 2'000; ++id) {
    sidecar.send_line(R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
                      R"(,"method":"server/discover"})");
  }
  const auto closed = Clock::now();
  sidecar.close_input();
  EXPECT_EQ(sidecar.wait_exit(for_this_build(3s)), 1);
  EXPECT_LT(Clock::now() - closed, for_this_build(1s));
  EXPECT_EQ(sidecar.stderr_text(), "connection closed: initialized request\n");
}

TEST(SlowReader, AClientThatReadsOnAfterItsInputEndsGetsOnlyWholeLines) {
  // At once, or slowly (16 KB every 10 ms, so that a long line takes longer than the sidecar
  // waits for a client that takes nothing).
  for (const auto pause : {0ms, 10ms}) {
    for (int run = 0; run < 3; ++run) {
      SCOPED_TRACE("pause " + std::to_string(pause.count()) + " ms, run " + std::to_string(run));
      McpClient client(kSubjectOnlyClaims);
      client.handshake();
      SidecarProcess& sidecar = client.process();
      send_tool_lists(sidecar, 200);
      ASSERT_TRUE(sidecar.wait_unread_output(kHalfAPipe, for_this_build(10s)));
      sidecar.close_input();
      const std::string rest = sidecar.read_rest(for_this_build(10s), 16 * 1024, pause);
      EXPECT_FALSE(rest.empty());
      EXPECT_TRUE(rest.ends_with('\n')) << "the output ended inside a line";
      EXPECT_EQ(sidecar.wait_exit(for_this_build(3s)), 0);
    }
  }
}

// A sidecar that holds 50 listings of one owner with 5 KB descriptions, so that a search of them
// answers with about 0.27 MB, and its resident memory once they are stored. In memory here.
class LargeAnswers : public ::testing::Test {
 protected:
  void SetUp() override { start({{"MARKETPLACE_MCP_ALLOW_DEV_CLAIMS", "1"}}, "seller-1"); }

  // Starts the sidecar with `environment`, whose claims may create and search the listings of
  // `owner`, and stores the listings.
  void start(const Environment& environment, std::string owner) {
    owner_ = std::move(owner);
    client_.emplace(environment);
    client_->handshake();
    for (int i = 0; i < 50; ++i) {
      json::Object arguments =
          laptop_arguments("key-" + std::to_string(i), "Laptop " + std::to_string(i), 500.0);
      json::Object& listing = arguments.find("listing")->as_object();
      listing.insert("owner_id", owner_);
      listing.insert("description", std::string(5'000, 'd'));
      const ToolText created = tool_text(client_->call_tool("create_listing", arguments));
      ASSERT_FALSE(created.is_error) << created.text;
    }
    idle_ = resident_kb();
  }

  long resident_kb() { return status_number(sidecar().pid(), "VmRSS").value_or(0); }
  SidecarProcess& sidecar() { return client_->process(); }

  // Sends `count` searches of the 50 listings, with the ids 1 to `count`, from a thread of its
  // own: a client that does not read blocks the sender once the sidecar stops taking input.
  std::thread send_searches(int count) {
    return std::thread([this, count] {
      const std::string search = json::to_compact(
          json::Object{{"name", "search_listings"},
                       {"arguments", json::Object{{"owner_id", owner_}, {"limit", 50}}}});
      for (int id = 1; id <= count; ++id) {
        sidecar().send_line(R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
                            R"(,"method":"tools/call","params":)" + search + "}");
      }
    });
  }

  // Sends `count` searches and reads none of their answers until the unwritten ones have reached
  // the bound, then reads them all: the memory they took must go back.
  void expect_memory_back_after_backlog(int count) {
    // Given back, the sidecar ends within a few MB of idle. Kept at the free ends of the
    // allocator's arenas, one per worker, the memory of such backlogs stayed 15 to 31 MB above
    // idle with 16 connections on two processors, and 10 to 12 MB in memory on eight (on two,
    // with two workers, it stays below this bound: the test with connections sees it there).
    constexpr long kMostAboveIdleKb = 8 * 1024;
    std::thread writer = send_searches(count);
    // Long enough for the answers not yet written to reach the bound, on a busy machine too:
    // memory goes back only after a backlog.
    std::this_thread::sleep_for(1500ms);
    expect_each_answered_once(sidecar(), count);
    writer.join();
    // Memory goes back as the answers are freed; a loaded machine may take a moment to finish.
    long resident = 0;
    for (const auto end = Clock::now() + 2s;;) {
      resident = resident_kb();
      if (resident - idle_ < kMostAboveIdleKb || Clock::now() >= end) break;
      std::this_thread::sleep_for(50ms);
    }
    if (!kSanitized) {
      EXPECT_LT(resident - idle_, kMostAboveIdleKb) << "idle " << idle_ << " kB";
    }
  }

  std::optional<McpClient> client_;
  std::string owner_;
  long idle_ = 0;
};

// Small requests with answers of about a megabyte, and a client that does not read them: the
// answers are bounded where they are built, and all arrive once the client reads.
TEST_F(LargeAnswers, ForAClientThatDoesNotReadStayWithinTheBound) {
  constexpr int kSearches = 1'100;
  constexpr long kMostAboveIdleKb = 128 * 1024;
  std::thread writer = send_searches(kSearches);
  long most_resident = 0;
  for (const auto end = Clock::now() + 2s; Clock::now() < end;) {
    most_resident = std::max(most_resident, resident_kb());
    std::this_thread::sleep_for(20ms);
  }
  expect_each_answered_once(sidecar(), kSearches);
  writer.join();
  if (!kSanitized) {
    EXPECT_LT(most_resident - idle_, kMostAboveIdleKb) << "idle " << idle_ << " kB";
  }
}

// Once a client has read a backlog of large answers, the memory they took goes back: a sidecar
// that sits idle after one such burst does not keep it for the rest of its life.
TEST_F(LargeAnswers, TheMemoryOfABacklogGoesBackOnceItIsRead) {
  expect_memory_back_after_backlog(300);
}

// The same on PostgreSQL, whose many workers (one per connection and processor) each built some
// of the answers, backlog after backlog. Needs the test server named by
// MARKETPLACE_TEST_DATABASE_URL; without it this test fails.
class LargeAnswersOnPostgres : public LargeAnswers {
 protected:
  void SetUp() override {
    const char* url = std::getenv("MARKETPLACE_TEST_DATABASE_URL");
    ASSERT_TRUE(url != nullptr && *url != '\0')
        << "MARKETPLACE_TEST_DATABASE_URL is not set: this test needs the test PostgreSQL server "
           "(scripts/pg start DIR)";
    // An owner of its own, so that the searches find only this test's listings.
    std::string owner = "acct-large-answers-" + std::to_string(std::random_device{}()) + "-" +
                        std::to_string(Clock::now().time_since_epoch().count());
    start({{"MARKETPLACE_MCP_DATABASE_URL", url},
           {"DATABASE_MAX_CONNECTIONS", "16"},
           {"MARKETPLACE_MCP_CLAIMS_JSON",
            R"({"sub":"seller-1","roles":["seller_listing_writer"],)"
            R"("scopes":["listing:create","listing:read","listing:search"],)"
            R"("seller_account_id":")" +
                owner + R"("})"}},
          owner);
  }
};

TEST_F(LargeAnswersOnPostgres, TheMemoryOfEachBacklogGoesBackOnceItIsRead) {
  for (int backlog = 1; backlog <= 3; ++backlog) {
    SCOPED_TRACE("backlog " + std::to_string(backlog));
    expect_memory_back_after_backlog(60);
  }
}

}  // namespace
}  // namespace e2e
