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
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "mcp/json_rpc.hpp"
#include "mcp/line_reader.hpp"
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
  std::shared_ptr<PeerRecord> peer;
};

// Answers decoded requests. Called from many worker threads at once.
class RequestHandler {
 public:
  virtual ~RequestHandler() = default;
  [[nodiscard]] virtual Answer handle(const ClientRequest& request,
                                      const RequestContext& context) const = 0;
};

struct Transport {
  int input_fd;
  int output_fd;
};

struct ServeOptions {
  // Calls on the in-memory back end never wait, so they need no more workers than processors.
  std::size_t max_workers = processors_available();
  std::chrono::milliseconds idle_worker_timeout{10'000};
  OutputBounds output_bounds;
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

// Runs the handshake on the calling thread: the first message must be the initialize request,
// which `handler` answers; the next must be the initialized notification. Requests of methods
// the server does not know, before initialize, are answered "method not found".
[[nodiscard]] std::expected<RunningService, HandshakeError> serve(
    std::shared_ptr<const RequestHandler> handler, Transport transport, ServeOptions options = {});

// A connection past its handshake.
class RunningService {
 public:
  // Reads and dispatches requests until the input ends or a line cannot be decoded, then stops
  // at once: nothing more is written, and calls still running are never answered. While the
  // answers owed or not yet written reach the output's bounds, no more input is taken.
  [[nodiscard]] std::expected<ServeEnd, ServeFailure> wait();

 private:
  friend std::expected<RunningService, HandshakeError> serve(
      std::shared_ptr<const RequestHandler> handler, Transport transport, ServeOptions options);

  RunningService(std::shared_ptr<const RequestHandler> handler, int input_fd, LineReader reader,
                 std::shared_ptr<OutputChannel> output, std::shared_ptr<PeerRecord> peer,
                 ServeOptions options);

  ServeEnd serve_lines();

  std::shared_ptr<const RequestHandler> handler_;
  int input_fd_;
  LineReader reader_;
  std::shared_ptr<OutputChannel> output_;
  std::shared_ptr<PeerRecord> peer_;
  ServeOptions options_;
};

}  // namespace mcp
