#include "mcp/server.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <memory>
#include <new>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "json/parse.hpp"
#include "mcp/allocator.hpp"
#include "mcp/support/captured_stderr.hpp"
#include "support/build_speed.hpp"

namespace mcp {
namespace {

using namespace std::chrono_literals;
using test_support::for_this_build;

constexpr const char* kInitialize =
    R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-03-26",)"
    R"("capabilities":{},"clientInfo":{"name":"test","version":"1"}}})";
constexpr const char* kInitialized = R"({"jsonrpc":"2.0","method":"notifications/initialized"})";

// Answers every request at once, except tools/call, which waits until the test releases it.
class SlowCallHandler final : public RequestHandler {
 public:
  mutable std::latch call_started{1};
  mutable std::latch call_released{1};
  mutable std::latch call_finished{1};

  Answer handle(const ClientRequest& request, const RequestContext&) const override {
    if (request.method != Method::kToolsCall) return std::string("{}");
    call_started.count_down();
    call_released.wait();
    call_finished.count_down();
    return std::string(R"({"slow":true})");
  }
};

// What carries the server's input: a pipe, or a socket pair whose client end shuts down only its
// writing side at the end, as some clients do.
enum class InputKind { kPipe, kSocketPair };

// A served connection over two pipes: the test writes the server's input and reads its output.
class ServedPipes {
 public:
  explicit ServedPipes(std::shared_ptr<const RequestHandler> handler,
                       ServeOptions options = {8, 10'000ms},
                       InputKind input_kind = InputKind::kPipe)
      : input_kind_(input_kind) {
    ::signal(SIGPIPE, SIG_IGN);  // a test that stops reading must not end the test binary
    std::array<int, 2> input{};
    std::array<int, 2> output{};
    if (input_kind == InputKind::kSocketPair) {
      EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, input.data()), 0);
    } else {
      EXPECT_EQ(::pipe2(input.data(), O_CLOEXEC), 0);
    }
    EXPECT_EQ(::pipe2(output.data(), O_CLOEXEC), 0);
    server_input_ = input[0];
    client_output_ = input[1];
    client_input_ = output[0];
    server_output_ = output[1];
    send(kInitialize);
    send(kInitialized);
    auto service = serve(std::move(handler), {server_input_, server_output_}, options);
    EXPECT_TRUE(service.has_value());
    EXPECT_TRUE(read_line().has_value());  // the initialize answer
    if (service) {
      ended_ = std::async(std::launch::async,
                          [service = std::move(*service)]() mutable { return service.wait(); });
    }
  }

  ~ServedPipes() {
    close_input();
    if (ended_.valid()) ended_.wait();
    // Only the client's ends are closed: a write that still blocks then fails instead of waiting
    // for good. The server's ends are left open for good, as a worker may still be writing when
    // serving has ended; closed, their numbers could go to the next test's pipes mid-write.
    ::close(client_input_);
    if (half_closed_ >= 0) ::close(half_closed_);
  }

  void send(std::string_view line) {
    std::string bytes(line);
    bytes.push_back('\n');
    EXPECT_EQ(::write(client_output_, bytes.data(), bytes.size()),
              static_cast<ssize_t>(bytes.size()));
  }

  std::optional<std::string> read_line(std::chrono::milliseconds timeout = 5s) {
    for (;;) {
      if (const auto end = buffer_.find('\n'); end != std::string::npos) {
        std::string line = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        return line;
      }
      pollfd ready{client_input_, POLLIN, 0};
      if (::poll(&ready, 1, static_cast<int>(timeout.count())) <= 0) return std::nullopt;
      std::array<char, 65536> chunk{};
      const ssize_t got = ::read(client_input_, chunk.data(), chunk.size());
      if (got <= 0) return std::nullopt;
      buffer_.append(chunk.data(), static_cast<std::size_t>(got));
    }
  }

  // Writes `bytes` whole, without adding a line feed.
  void send_raw(std::string_view bytes) {
    EXPECT_EQ(::write(client_output_, bytes.data(), bytes.size()),
              static_cast<ssize_t>(bytes.size()));
  }

  // Makes the pipe into the server hold only a page, so that a server that stops reading shows.
  void shrink_input_pipe() { EXPECT_GT(::fcntl(client_output_, F_SETPIPE_SZ, 4096), 0); }

  // Writes the lines that `line_for` makes for 1, 2, ... until the server has taken none for
  // `quiet`, or `most` of them; how many it took.
  template <class LineFor>
  int send_until_held_back(LineFor line_for, std::chrono::milliseconds quiet, int most) {
    const int flags = ::fcntl(client_output_, F_GETFL);
    ::fcntl(client_output_, F_SETFL, flags | O_NONBLOCK);
    int sent = 0;
    std::string bytes = line_for(1) + "\n";
    std::size_t offset = 0;
    auto last_progress = std::chrono::steady_clock::now();
    while (sent < most && std::chrono::steady_clock::now() - last_progress < quiet) {
      const ssize_t wrote = ::write(client_output_, bytes.data() + offset, bytes.size() - offset);
      if (wrote <= 0) {
        std::this_thread::sleep_for(1ms);
        continue;
      }
      last_progress = std::chrono::steady_clock::now();
      offset += static_cast<std::size_t>(wrote);
      if (offset == bytes.size()) {
        offset = 0;
        ++sent;
        bytes = line_for(sent + 1) + "\n";
      }
    }
    ::fcntl(client_output_, F_SETFL, flags);
    if (offset > 0) {  // the line under way is finished, so that it counts as sent
      send_raw(std::string_view(bytes).substr(offset));
      ++sent;
    }
    return sent;
  }

  void close_input() {
    if (client_output_ < 0) return;
    if (input_kind_ == InputKind::kSocketPair) {
      ::shutdown(client_output_, SHUT_WR);
      half_closed_ = client_output_;
    } else {
      ::close(client_output_);
    }
    client_output_ = -1;
  }

  // How serving ended, or absent if it has not ended within `timeout`.
  std::optional<std::expected<ServeEnd, ServeFailure>> ended(std::chrono::milliseconds timeout) {
    if (ended_.wait_for(timeout) != std::future_status::ready) return std::nullopt;
    return ended_.get();
  }

 private:
  InputKind input_kind_;
  int server_input_ = -1;
  int half_closed_ = -1;  // the client's socket end once shut down for writing
  int client_output_ = -1;
  int client_input_ = -1;
  int server_output_ = -1;
  std::string buffer_;
  std::future<std::expected<ServeEnd, ServeFailure>> ended_;
};

constexpr const char* kSlowCall =
    R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"slow"}})";

TEST(ServerConcurrent, PingIsAnsweredWhileASlowCallRuns) {
  auto handler = std::make_shared<SlowCallHandler>();
  ServedPipes pipes(handler);
  pipes.send(kSlowCall);
  handler->call_started.wait();
  pipes.send(R"({"jsonrpc":"2.0","id":2,"method":"ping"})");
  EXPECT_EQ(pipes.read_line(), R"({"jsonrpc":"2.0","id":2,"result":{}})");
  // Nothing watches for cancellation: the call runs on and its answer is still written. The ping
  // after it shows that the cancellation was read before the call is released.
  pipes.send(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":1}})");
  pipes.send(R"({"jsonrpc":"2.0","id":3,"method":"ping"})");
  EXPECT_EQ(pipes.read_line(), R"({"jsonrpc":"2.0","id":3,"result":{}})");
  // A method the server does not know is answered so, and serving goes on.
  pipes.send(R"({"jsonrpc":"2.0","id":"x","method":"server/discover","params":{}})");
  EXPECT_EQ(pipes.read_line(),
            R"({"jsonrpc":"2.0","id":"x","error":{"code":-32601,"message":"server/discover"}})");
  handler->call_released.count_down();
  EXPECT_EQ(pipes.read_line(), R"({"jsonrpc":"2.0","id":1,"result":{"slow":true}})");
  pipes.close_input();
  const auto ended = pipes.ended(5s);
  ASSERT_TRUE(ended.has_value());
  EXPECT_EQ(*ended, ServeEnd::kInputEnded);
}

TEST(ServerConcurrent, EndOfInputEndsServingWithoutAnsweringRunningCalls) {
  auto handler = std::make_shared<SlowCallHandler>();
  ServedPipes pipes(handler);
  pipes.send(kSlowCall);
  handler->call_started.wait();
  pipes.close_input();
  const auto ended = pipes.ended(5s);
  ASSERT_TRUE(ended.has_value()) << "serving waited for a running call";
  EXPECT_EQ(*ended, ServeEnd::kInputEnded);
  handler->call_released.count_down();
  handler->call_finished.wait();
  EXPECT_EQ(pipes.read_line(200ms), std::nullopt);
}

// Answers tools/call once the test opens the gate; counts the calls that have started.
class GatedCallHandler final : public RequestHandler {
 public:
  explicit GatedCallHandler(std::shared_future<void> gate) : gate_(std::move(gate)) {}

  Answer handle(const ClientRequest& request, const RequestContext&) const override {
    if (request.method == Method::kToolsCall) {
      ++started;
      gate_.wait();
    }
    return std::string("{}");
  }

  mutable std::atomic<int> started{0};

 private:
  std::shared_future<void> gate_;
};

// Waits until `done` holds, for five seconds at most; whether it does.
template <class Done>
bool eventually(Done done) {
  for (auto waited = 0ms; waited < 5s; waited += 1ms) {
    if (done()) return true;
    std::this_thread::sleep_for(1ms);
  }
  return done();
}

TEST(ServerConcurrent, RequestsRunningOrQueuedWhenTheInputEndsAreAllReleased) {
  std::promise<void> gate;
  auto handler = std::make_shared<GatedCallHandler>(gate.get_future().share());
  {
    ServedPipes pipes(handler);
    // More calls than the pool's eight workers: some run, the rest wait in its queue.
    for (int id = 1; id <= 20; ++id) {
      pipes.send(R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
                 R"(,"method":"tools/call","params":{"name":"gated"}})");
    }
    ASSERT_TRUE(eventually([&] { return handler->started > 0; }));
    pipes.close_input();
    ASSERT_TRUE(pipes.ended(5s).has_value());
    gate.set_value();
  }
  // Every request holds the connection, and the connection the handler: once all requests, those
  // dropped from the queue and those that ran after serving ended, are freed, only the test holds
  // the handler.
  EXPECT_TRUE(eventually([&] { return handler.use_count() == 1; }))
      << "references left: " << handler.use_count();
  EXPECT_LT(handler->started, 20) << "queued calls ran after serving ended";
}

TEST(Server, UndecodableLineEndsServingAtOnce) {
  auto handler = std::make_shared<SlowCallHandler>();
  ServedPipes pipes(handler);
  pipes.send(R"({"jsonrpc":"2.0","method":"notifications/unheard_of"})");
  pipes.send(R"({"jsonrpc":"2.0","id":2,"method":"sampling/createMessage"})");
  EXPECT_EQ(
      pipes.read_line(),
      R"({"jsonrpc":"2.0","id":2,"error":{"code":-32601,"message":"sampling/createMessage"}})");
  pipes.send(R"({"jsonrpc":"2.0","id":3,"method":"ping"})");
  EXPECT_EQ(pipes.read_line(), R"({"jsonrpc":"2.0","id":3,"result":{}})");
  pipes.send(R"({"jsonrpc":"2.0","id":4,"method":"ping")");
  const auto ended = pipes.ended(5s);
  ASSERT_TRUE(ended.has_value()) << "serving went on after an undecodable line";
  EXPECT_EQ(*ended, ServeEnd::kUndecodableLine);
}

// Every request is answered at once, whatever lines come with it in one write or after it:
// nothing that serving skips may hold back a request read before it.
TEST(Server, EveryRequestIsAnsweredWhateverLinesComeWithIt) {
  const std::array<std::string_view, 4> kinds = {
      "request",
      R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":1}})",
      R"({"jsonrpc":"2.0","method":"notifications/whatever"})",
      R"({"jsonrpc":"2.0","id":7,"result":{}})",
  };
  ServedPipes pipes(std::make_shared<SlowCallHandler>());
  int next_id = 1;
  for (const bool one_write : {true, false}) {
    // Every sequence of one to three lines of the four kinds.
    for (int length = 1; length <= 3; ++length) {
      int sequences = 1;
      for (int i = 0; i < length; ++i) sequences *= static_cast<int>(kinds.size());
      for (int sequence = 0; sequence < sequences; ++sequence) {
        std::string bytes;
        std::set<std::string> expected;
        std::string trace;
        for (int i = 0, rest = sequence; i < length; ++i, rest /= static_cast<int>(kinds.size())) {
          const std::size_t kind = static_cast<std::size_t>(rest) % kinds.size();
          trace += std::to_string(kind);
          std::string line(kinds[kind]);
          if (kind == 0) {
            const std::string id = std::to_string(next_id++);
            line = R"({"jsonrpc":"2.0","id":)" + id + R"(,"method":"ping"})";
            expected.insert(R"({"jsonrpc":"2.0","id":)" + id + R"(,"result":{}})");
          }
          if (one_write) {
            bytes += line + "\n";
          } else {
            pipes.send(line);
          }
        }
        SCOPED_TRACE((one_write ? "one write: " : "separate writes: ") + trace);
        if (one_write) pipes.send_raw(bytes);
        std::set<std::string> answered;
        for (std::size_t i = 0; i < expected.size(); ++i) {
          const std::optional<std::string> line = pipes.read_line(2s);
          ASSERT_TRUE(line.has_value()) << "a request was held back";
          answered.insert(*line);
        }
        EXPECT_EQ(answered, expected);
      }
    }
  }
}

// Throws while it answers tools/call.
class ThrowingHandler final : public RequestHandler {
 public:
  Answer handle(const ClientRequest& request, const RequestContext&) const override {
    if (request.method != Method::kToolsCall) return std::string("{}");
    const auto* call = std::get_if<CallToolParams>(&request.params);
    if (call != nullptr && call->name == "out_of_memory") throw std::bad_alloc();
    if (call != nullptr && call->name == "not_an_exception") throw 42;
    throw std::length_error("text too long");
  }
};

// A handler that throws, or memory that runs out, loses the request its answer but neither the
// worker nor the serving: the request is answered -32603, and running out of memory is told on
// standard error in one line.
TEST(Server, ARequestWhoseHandlingThrowsIsAnsweredAsAnInternalError) {
  struct Case {
    const char* tool;
    const char* answer;
    const char* stderr_text;
  };
  const Case cases[] = {
      {"thrower", R"({"jsonrpc":"2.0","id":1,"error":{"code":-32603,"message":"text too long"}})",
       ""},
      {"out_of_memory",
       R"({"jsonrpc":"2.0","id":1,"error":{"code":-32603,"message":"std::bad_alloc"}})",
       "[mcp] could not answer a request: std::bad_alloc\n"},
      {"not_an_exception",
       R"({"jsonrpc":"2.0","id":1,"error":{"code":-32603,"message":"Internal error"}})", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tool);
    mcp_test::CapturedStderr captured;
    {
      ServedPipes pipes(std::make_shared<ThrowingHandler>());
      pipes.send(
          std::string(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":")") +
          c.tool + R"("}})");
      EXPECT_EQ(pipes.read_line(), c.answer);
      pipes.send(R"({"jsonrpc":"2.0","id":2,"method":"ping"})");
      EXPECT_EQ(pipes.read_line(), R"({"jsonrpc":"2.0","id":2,"result":{}})");
    }
    EXPECT_EQ(captured.take(), c.stderr_text);
  }
}

// Answers pings with a result far longer than a pipe takes in one piece.
class LargeAnswerHandler final : public RequestHandler {
 public:
  Answer handle(const ClientRequest& request, const RequestContext&) const override {
    if (request.method != Method::kPing) return std::string("{}");
    return R"({"padding":")" + std::string(200'000, 'x') + R"("})";
  }
};

TEST(ServerConcurrent, ConcurrentAnswersAreWrittenAsWholeLines) {
  constexpr int kRequests = 40;
  ServedPipes pipes(std::make_shared<LargeAnswerHandler>());
  for (int id = 1; id <= kRequests; ++id) {
    pipes.send(R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"ping"})");
  }
  std::set<std::uint64_t> answered;
  for (int i = 0; i < kRequests; ++i) {
    const std::optional<std::string> line = pipes.read_line();
    ASSERT_TRUE(line.has_value());
    const auto message = json::parse(*line);
    ASSERT_TRUE(message.has_value()) << "a line mixes two answers";
    answered.insert(message->find("id")->as_unsigned());
  }
  EXPECT_EQ(answered.size(), static_cast<std::size_t>(kRequests));
}

}  // namespace
}  // namespace mcp

namespace mcp {
namespace {

std::string ping_line(int id) {
  return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"ping"})";
}

// Reads `count` answers and checks that they answer the ids 1 to `count`, each once.
void expect_each_answered_once(ServedPipes& pipes, int count) {
  std::vector<int> answers(static_cast<std::size_t>(count) + 1, 0);
  for (int i = 0; i < count; ++i) {
    const std::optional<std::string> line = pipes.read_line();
    ASSERT_TRUE(line.has_value()) << "answer " << i << " of " << count << " never came";
    const auto message = json::parse(*line);
    ASSERT_TRUE(message.has_value()) << *line;
    const std::uint64_t id = message->find("id")->as_unsigned();
    ASSERT_TRUE(id >= 1 && id <= static_cast<std::uint64_t>(count)) << *line;
    ++answers[id];
  }
  EXPECT_EQ(pipes.read_line(100ms), std::nullopt) << "more answers than requests";
  for (int id = 1; id <= count; ++id) EXPECT_EQ(answers[static_cast<std::size_t>(id)], 1) << id;
}

TEST(ServerConcurrent, AClientThatStopsReadingHoldsBackTheReaderAndLosesNoAnswer) {
  constexpr OutputBounds kBounds{.held_bytes = 256 * 1024};
  ServedPipes pipes(std::make_shared<LargeAnswerHandler>(), {8, 10'000ms, kBounds});
  pipes.shrink_input_pipe();
  // Each answer is 200 KB: the bound is reached after a few, and then the server takes no more
  // input, so the pipe into it fills. What it took is at most the bound's worth of requests (a
  // few hundred bytes each), the page the pipe holds and the read the reader holds; without a
  // bound it takes all.
  constexpr int kMost = 20'000;
  const int sent = pipes.send_until_held_back(ping_line, 500ms, kMost);
  EXPECT_LT(sent, 3'000) << "the server went on taking requests whose answers it could not write";
  expect_each_answered_once(pipes, sent);
}

// Answers pings with 64 KB, counting the answers it builds.
class CountingLargeAnswerHandler final : public RequestHandler {
 public:
  static constexpr std::size_t kAnswerBytes = 64 * 1024;
  mutable std::atomic<int> built{0};

  Answer handle(const ClientRequest& request, const RequestContext&) const override {
    if (request.method != Method::kPing) return std::string("{}");
    ++built;
    return R"({"padding":")" + std::string(kAnswerBytes, 'x') + R"("})";
  }
};

// Small requests with large answers: the reader may take many before their answers are built,
// so the answers are bounded where they are built, not only where requests are taken.
TEST(ServerConcurrent, AnswersWaitingForAClientThatDoesNotReadStayWithinTheBound) {
  constexpr int kWorkers = 4;
  constexpr std::size_t kBound = 1 << 20;
  constexpr int kRequests = 2'000;
  auto handler = std::make_shared<CountingLargeAnswerHandler>();
  ServedPipes pipes(handler, {kWorkers, 10'000ms, {.held_bytes = kBound}});
  std::string all;
  for (int id = 1; id <= kRequests; ++id) all += ping_line(id) + "\n";
  // Far less than the bound: the reader takes every request before many answers are built.
  std::thread writer([&] { pipes.send_raw(all); });
  std::this_thread::sleep_for(500ms);
  // What the pipe holds, the bound, and one answer for each worker that passed it at once.
  const int most_built =
      static_cast<int>((64 * 1024 + kBound) / CountingLargeAnswerHandler::kAnswerBytes) + kWorkers +
      1;
  EXPECT_LE(handler->built.load(), most_built)
      << "answers were built for a client that does not read";
  expect_each_answered_once(pipes, kRequests);
  writer.join();
}

// Tool calls wait, except those of the tool "refused", which never get that far; every other
// request never waits.
class BlockedCallHandler final : public RequestHandler {
 public:
  mutable std::latch released{1};
  mutable std::atomic<int> started{0};

  Answer handle(const ClientRequest& request, const RequestContext&) const override {
    if (refused_before_waiting(request)) return std::unexpected(JsonRpcError{kInvalidParams, "no"});
    if (request.method == Method::kToolsCall) {
      ++started;
      released.wait();
    }
    return std::string("{}");
  }
  bool may_wait(const ClientRequest& request) const override {
    return request.method == Method::kToolsCall;
  }
  bool refused_before_waiting(const ClientRequest& request) const override {
    const auto* call = std::get_if<CallToolParams>(&request.params);
    return call != nullptr && call->name == "refused";
  }
};

std::string blocked_call_line(int id) {
  return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
         R"(,"method":"tools/call","params":{"name":"blocked"}})";
}

TEST(ServerConcurrent, RequestsThatNeverWaitAreAnsweredWhileEveryWorkerIsBlocked) {
  constexpr int kWorkers = 2;
  constexpr int kCalls = 10;
  auto handler = std::make_shared<BlockedCallHandler>();
  ServedPipes pipes(handler, {kWorkers, 10'000ms});
  for (int id = 1; id <= kCalls; ++id) pipes.send(blocked_call_line(id));
  ASSERT_TRUE(eventually([&] { return handler->started == kWorkers; }));
  const std::vector<std::pair<std::string, std::string>> prompt = {
      {ping_line(100), R"({"jsonrpc":"2.0","id":100,"result":{}})"},
      {R"({"jsonrpc":"2.0","id":101,"method":"tools/list"})",
       R"({"jsonrpc":"2.0","id":101,"result":{}})"},
      {R"({"jsonrpc":"2.0","id":102,"method":"tools/delete"})",
       R"({"jsonrpc":"2.0","id":102,"error":{"code":-32601,"message":"tools/delete"}})"},
      {R"({"jsonrpc":"2.0","id":103,"method":"tools/call","params":{"name":"refused"}})",
       R"({"jsonrpc":"2.0","id":103,"error":{"code":-32602,"message":"no"}})"},
  };
  for (const auto& [request, expected_answer] : prompt) {
    SCOPED_TRACE(request);
    pipes.send(request);
    EXPECT_EQ(pipes.read_line(2s), expected_answer);
  }
  handler->released.count_down();
  for (int i = 0; i < kCalls; ++i) EXPECT_TRUE(pipes.read_line().has_value());
}

// Calls wait until released. A call of the tool "due" is due a while after its request was
// taken: started past that time, it answers at once that it is late, as a tool call past its
// deadline answers the timeout without starting the tool.
class DueCallHandler final : public RequestHandler {
 public:
  static constexpr auto kDueAfter = 300ms;
  mutable std::latch released{1};
  mutable std::atomic<int> started{0};

  Answer handle(const ClientRequest& request, const RequestContext& context) const override {
    if (is_due_call(request) && std::chrono::steady_clock::now() >= context.taken_at + kDueAfter) {
      return std::string(R"({"late":true})");
    }
    if (request.method == Method::kToolsCall) {
      ++started;
      released.wait();
    }
    return std::string("{}");
  }
  bool may_wait(const ClientRequest& request) const override {
    return request.method == Method::kToolsCall;
  }
  std::optional<std::chrono::steady_clock::time_point> due_time(
      const ClientRequest& request, std::chrono::steady_clock::time_point taken_at) const override {
    if (!is_due_call(request)) return std::nullopt;
    return taken_at + kDueAfter;
  }

 private:
  static bool is_due_call(const ClientRequest& request) {
    const auto* call = std::get_if<CallToolParams>(&request.params);
    return call != nullptr && call->name == "due";
  }
};

// A call still queued for a worker at its due time is answered then by the workers for requests
// that never wait, while every worker for calls stays blocked.
TEST(ServerConcurrent, ACallStillQueuedAtItsDueTimeIsAnsweredThenWhileEveryWorkerIsBlocked) {
  constexpr int kWorkers = 2;
  auto handler = std::make_shared<DueCallHandler>();
  ServedPipes pipes(handler, {kWorkers, 10'000ms});
  for (int id = 1; id <= kWorkers; ++id) pipes.send(blocked_call_line(id));
  ASSERT_TRUE(eventually([&] { return handler->started == kWorkers; }));
  const auto sent = std::chrono::steady_clock::now();
  pipes.send(R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"due"}})");
  EXPECT_EQ(pipes.read_line(for_this_build(2s)),
            R"({"jsonrpc":"2.0","id":3,"result":{"late":true}})");
  EXPECT_GE(std::chrono::steady_clock::now() - sent, DueCallHandler::kDueAfter);
  handler->released.count_down();
  for (int i = 0; i < kWorkers; ++i) EXPECT_TRUE(pipes.read_line().has_value());
}

// A refused call is not queued behind calls that will wait, however it comes with them: in the
// same write, or before the workers have taken them.
TEST(ServerConcurrent, ARefusedCallIsAnsweredWhenItComesWithCallsThatWait) {
  constexpr int kWorkers = 2;
  constexpr int kCalls = 10;
  const std::string refused =
      R"({"jsonrpc":"2.0","id":100,"method":"tools/call","params":{"name":"refused"}})";
  for (const bool one_write : {true, false}) {
    SCOPED_TRACE(one_write ? "in one write" : "right after them");
    auto handler = std::make_shared<BlockedCallHandler>();
    ServedPipes pipes(handler, {kWorkers, 10'000ms});
    std::string calls;
    for (int id = 1; id <= kCalls; ++id) calls += blocked_call_line(id) + "\n";
    if (one_write) {
      pipes.send(calls + refused);
    } else {
      pipes.send_raw(calls);
      pipes.send(refused);
    }
    EXPECT_EQ(pipes.read_line(2s),
              R"({"jsonrpc":"2.0","id":100,"error":{"code":-32602,"message":"no"}})");
    handler->released.count_down();
    for (int i = 0; i < kCalls; ++i) EXPECT_TRUE(pipes.read_line().has_value());
  }
}

// The reader never writes: before the handshake too, answers go out through the workers, so a
// client that sends requests without reading still sees its end of input end serving.
TEST(ServerConcurrent, TheHandshakeSeesTheEndOfInputWhileItsAnswersCannotBeWritten) {
  ::signal(SIGPIPE, SIG_IGN);
  std::array<int, 2> input{};
  std::array<int, 2> output{};
  ASSERT_EQ(::pipe2(input.data(), O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(output.data(), O_CLOEXEC), 0);
  // Their answers are more than the output pipe holds.
  std::string probes;
  for (int id = 1; id <= 2'000; ++id) {
    probes += R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"server/discover"})";
    probes += '\n';
  }
  std::thread client([&] {
    EXPECT_EQ(::write(input[1], probes.data(), probes.size()), static_cast<ssize_t>(probes.size()));
    ::close(input[1]);
  });
  auto served = std::async(std::launch::async, [&] {
    return serve(std::make_shared<SlowCallHandler>(), {input[0], output[1]}, {8, 10'000ms});
  });
  // A handshake that waited for the write would wait until the output is closed below; one that
  // sees the end of input ends once the output gives up on the client, after half a second.
  const bool ended = served.wait_for(for_this_build(5s)) == std::future_status::ready;
  // Closing the reading end fails the blocked write, so that a server that waits for it ends.
  ::close(output[0]);
  client.join();
  EXPECT_TRUE(ended) << "the handshake waited for a write";
  const auto outcome = served.get();
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error().message, "connection closed: initialized request");
}

TEST(ServerConcurrent, EndOfInputEndsServingWhileAWriteIsBlocked) {
  for (const InputKind input_kind : {InputKind::kPipe, InputKind::kSocketPair}) {
    SCOPED_TRACE(input_kind == InputKind::kPipe ? "pipe" : "socket pair");
    ServedPipes pipes(std::make_shared<LargeAnswerHandler>(), {8, 10'000ms}, input_kind);
    // The answers fill the pipe, and a write blocks; beyond the bound of bytes not yet written,
    // the reader holds back too and leaves the later requests unread.
    for (int id = 1; id <= 40; ++id) {
      pipes.send(R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"ping"})");
      if (id == 30) std::this_thread::sleep_for(100ms);
    }
    std::this_thread::sleep_for(100ms);
    pipes.close_input();
    // Serving that waited for the write would never end: nothing reads the output. Ending, it
    // gives up on the client after half a second.
    EXPECT_TRUE(pipes.ended(for_this_build(5s)).has_value())
        << "serving waited for a write that blocks";
  }
}

// Answers each tools/call with a line of the size the test asks for, at the id the test gives.
class SizedAnswerHandler final : public RequestHandler {
 public:
  static constexpr std::string_view kPrefix = R"({"jsonrpc":"2.0","id":1,"result":{"text":")";
  static constexpr std::string_view kSuffix = R"("}})";

  // Makes the next answer's line (without its line feed) `bytes` long; `bytes` covers the frame.
  void answer_lines_of(std::size_t bytes) { text_size_ = bytes - kPrefix.size() - kSuffix.size(); }

  Answer handle(const ClientRequest& request, const RequestContext&) const override {
    if (request.method != Method::kToolsCall) return std::string("{}");
    return R"({"text":")" + std::string(text_size_.load(), 'x') + R"("})";
  }

 private:
  std::atomic<std::size_t> text_size_{0};
};

// The bytes that the allocator's arenas hold from the system.
std::size_t arena_bytes() { return mallinfo2().arena; }

// A worker that wrote a large answer gives back, once idle, the free end of its arena (glibc
// keeps up to 4 MiB there otherwise, in every worker's arena): an answer of 64 KiB is large, one
// byte less is not. The answers go out as every answer does, built by the worker and written
// through the output, with no backlog that would give back on its own.
TEST(ServerConcurrent, AWorkerThatWroteALargeAnswerGivesBackItsArenaOnceIdle) {
  if (test_support::kSanitized) GTEST_SKIP() << "the sanitizer's allocator has arenas of its own";
  configure_allocator();
  constexpr std::size_t kLarge = std::size_t{64} << 10;
  // The worker's arena grew by the answer, the line and the allocator's pad: more than the
  // answer, all of it free at its end once the answer is written.
  constexpr std::size_t kGivenBack = kLarge;
  const auto handler = std::make_shared<SizedAnswerHandler>();
  ServedPipes pipes(handler);
  constexpr const char* kCall =
      R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"sized"}})";

  // Just below the threshold: the worker goes idle (200 ms) and keeps its arena's end.
  handler->answer_lines_of(kLarge - 1);
  pipes.send(kCall);
  const auto small = pipes.read_line();
  ASSERT_TRUE(small);
  ASSERT_EQ(small->size(), kLarge - 1);
  const std::size_t after_small = arena_bytes();
  std::this_thread::sleep_for(1s);
  EXPECT_LT(after_small - std::min(after_small, arena_bytes()), kGivenBack)
      << "an answer below 64 KiB gave the arena back";

  // At the threshold: once idle, the worker gives its arena's free end back.
  handler->answer_lines_of(kLarge);
  pipes.send(kCall);
  const auto large = pipes.read_line();
  ASSERT_TRUE(large);
  ASSERT_EQ(large->size(), kLarge);
  const std::size_t after_large = arena_bytes();
  std::size_t now = after_large;
  for (const auto end = std::chrono::steady_clock::now() + 3s;
       after_large - std::min(after_large, now) < kGivenBack &&
       std::chrono::steady_clock::now() < end;) {
    std::this_thread::sleep_for(10ms);
    now = arena_bytes();
  }
  EXPECT_GE(after_large - std::min(after_large, now), kGivenBack)
      << "arenas held " << after_large << " bytes after the answer, " << now << " 3 s later";
}

}  // namespace
}  // namespace mcp
