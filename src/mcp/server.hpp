#pragma once
// The MCP protocol layer over a pair of file descriptors: line framing, the initialize
// handshake, and the serve loop that hands every later request to a worker so that answers
// leave in the order in which they finish.
//
//   auto service = mcp::serve(handler, {STDIN_FILENO, STDOUT_FILENO});
//   if (!service) ... service.error().message ...
//   service->wait();

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "mcp/json_rpc.hpp"
#include "mcp/output_channel.hpp"
#include "mcp/worker_pool.hpp"

namespace mcp {

// What the layer keeps about the client: its initialize parameters, stored by the first
// initialize and never replaced. Thread-safe.
class PeerRecord {
 public:
  void store_client_info_once(const InitializeParams& params);
  std::optional<InitializeParams> client_info() const;

 private:
  mutable std::mutex lock_;
  std::optional<InitializeParams> client_info_;  // guarded by lock_
};

// Per-request context made by the layer.
struct RequestContext {
  PeerRecord* peer = nullptr;  // the connection's, alive while the request is handled
  // When the reader took the request's line: a tool call's time counts from then, its wait for a
  // worker included.
  std::chrono::steady_clock::time_point taken_at{};
};

// Answers decoded requests. Called from many worker threads at once.
class RequestHandler {
 public:
  virtual ~RequestHandler() = default;
  [[nodiscard]] virtual Answer handle(const ClientRequest& request,
                                      const RequestContext& context) const = 0;

  // Whether answering `request` may wait on more than the processor, such as a database
  // connection. Requests that cannot are answered by workers of their own, so that they never
  // queue behind calls that wait.
  [[nodiscard]] virtual bool may_wait(const ClientRequest& /*request*/) const { return true; }
  // Whether `request`, which may wait, is refused before it gets that far, as a tool call whose
  // arguments do not decode is. Costlier to ask than may_wait(): the reader asks only while
  // every worker for requests that may wait is busy, so that a refusal is not queued behind them.
  [[nodiscard]] virtual bool refused_before_waiting(const ClientRequest& /*request*/) const {
    return false;
  }
  // When `request`, which may wait and was taken at `taken_at`, is due: if it has not reached a
  // worker by then, the workers for requests that never wait answer it, so handle() must answer
  // a request past its due time without waiting. None: it waits for a worker as long as it takes.
  [[nodiscard]] virtual std::optional<std::chrono::steady_clock::time_point> due_time(
      const ClientRequest& /*request*/, std::chrono::steady_clock::time_point /*taken_at*/) const {
    return std::nullopt;
  }
};

struct Transport {
  int input_fd;
  int output_fd;
};

struct ServeOptions {
  // Workers for the requests that may wait. Calls on the in-memory back end never wait, so they
  // need no more workers than processors.
  std::size_t max_workers = processors_available();
  std::chrono::milliseconds idle_worker_timeout{10'000};
  OutputBounds output_bounds;
  // Workers for the requests that never wait, and for those that were due before they reached
  // a worker.
  std::size_t max_prompt_workers = processors_available();
};

struct [[nodiscard]] HandshakeError {
  std::string message;
};

enum class ServeEnd : std::uint8_t { kInputEnded, kUndecodableLine };

// The serve loop itself failed (not a request: those only ever lose their own answer).
struct [[nodiscard]] ServeFailure {
  std::string message;
};

class RunningService;
class Connection;

// Runs the handshake on the calling thread: the first message must be the initialize request,
// which `handler` answers; the next must be the initialized notification. Requests of methods
// the server does not know, before initialize, are answered "method not found". Every answer,
// these included, is written by a worker: the calling thread only reads, so that it always sees
// the end of the input.
[[nodiscard]] std::expected<RunningService, HandshakeError> serve(
    std::shared_ptr<const RequestHandler> handler, Transport transport, ServeOptions options = {});

// A connection past its handshake.
class RunningService {
 public:
  RunningService(RunningService&&) noexcept;
  RunningService& operator=(RunningService&&) noexcept;
  ~RunningService();

  // Reads and dispatches requests until the input ends or a line cannot be decoded, then stops:
  // no new line is written, the line under way is finished while the client takes bytes, and
  // calls still running are never answered. While what the connection holds reaches the
  // output's bound, no more input is taken.
  [[nodiscard]] std::expected<ServeEnd, ServeFailure> wait();

 private:
  friend std::expected<RunningService, HandshakeError> serve(
      std::shared_ptr<const RequestHandler> handler, Transport transport, ServeOptions options);

  explicit RunningService(std::unique_ptr<Connection> connection);

  std::unique_ptr<Connection> connection_;
};

}  // namespace mcp
