#include "mcp/server.hpp"

#include <atomic>
#include <exception>
#include <memory>
#include <utility>
#include <variant>
#include <vector>

#include "mcp/stderr_line.hpp"
#include "mcp/worker_pool.hpp"

namespace mcp {
namespace {

struct ReadMessage {
  std::string line;
  ClientMessage message;
};

// The next decodable message, or why there is none: the input ended or a line cannot be
// decoded. Lines that only name an unknown notification are skipped.
[[nodiscard]] std::expected<ReadMessage, ServeEnd> next_message(LineReader& reader) {
  for (;;) {
    std::optional<std::string> line = reader.next_line();
    if (!line) return std::unexpected(ServeEnd::kInputEnded);
    std::expected<ClientMessage, DecodeFailure> message = decode_message(*line);
    if (message) return ReadMessage{std::move(*line), std::move(*message)};
    if (message.error() == DecodeFailure::kUndecodable) {
      return std::unexpected(ServeEnd::kUndecodableLine);
    }
  }
}

struct PendingRequest;

// Requests that workers have answered, newest first, until the reader frees them. The reader
// allocates a request and frees it too: memory that one thread allocates and another frees sends
// every worker to the lock of the reader's allocator arena, which the reader takes for each line.
class AnsweredRequests {
 public:
  AnsweredRequests() = default;
  AnsweredRequests(const AnsweredRequests&) = delete;
  AnsweredRequests& operator=(const AnsweredRequests&) = delete;
  ~AnsweredRequests() { free_all(); }

  void push(std::unique_ptr<PendingRequest> request);
  void free_all();

 private:
  std::atomic<PendingRequest*> newest_{nullptr};
};

// What every request of a connection shares: one reference per request to count, not three.
struct Session {
  std::shared_ptr<const RequestHandler> handler;
  std::shared_ptr<OutputChannel> output;
  RequestContext context;
  std::unique_ptr<AnsweredRequests> answered;
};

// A request on its way from the reader through a worker and back to the reader.
struct PendingRequest {
  RequestMessage message;
  std::shared_ptr<const Session> session;  // none once answered
  PendingRequest* next_answered = nullptr;
};

void AnsweredRequests::push(std::unique_ptr<PendingRequest> request) {
  PendingRequest* const pushed = request.release();
  pushed->next_answered = newest_.load(std::memory_order_relaxed);
  while (!newest_.compare_exchange_weak(pushed->next_answered, pushed, std::memory_order_release,
                                        std::memory_order_relaxed)) {
  }
}

void AnsweredRequests::free_all() {
  PendingRequest* request = newest_.exchange(nullptr, std::memory_order_acquire);
  while (request != nullptr) {
    PendingRequest* const next = request->next_answered;
    delete request;
    request = next;
  }
}

void answer_in_worker(const Session& session, const RequestMessage& message) {
  std::string line;
  try {
    line = response_line(message.id, session.handler->handle(message.request, session.context));
  } catch (const std::exception& failure) {
    write_stderr_line(std::string("[mcp] request failed: ") + failure.what());
    return;
  }
  // A client that stopped reading loses its answer; it also ends the input eventually.
  static_cast<void>(session.output->write_line(line));
}

}  // namespace

void PeerRecord::store_client_info_once(const InitializeParams& params) {
  const std::lock_guard guard(lock_);
  if (!client_info_) client_info_ = params;
}

std::optional<InitializeParams> PeerRecord::client_info() const {
  const std::lock_guard guard(lock_);
  return client_info_;
}

RunningService::RunningService(std::shared_ptr<const RequestHandler> handler, LineReader reader,
                               std::shared_ptr<OutputChannel> output,
                               std::shared_ptr<PeerRecord> peer, ServeOptions options)
    : handler_(std::move(handler)),
      reader_(std::move(reader)),
      output_(std::move(output)),
      peer_(std::move(peer)),
      options_(options) {}

std::expected<ServeEnd, ServeFailure> RunningService::wait() {
  try {
    const ServeEnd end = serve_lines();
    output_->close();
    return end;
  } catch (const std::exception& failure) {
    output_->close();
    return std::unexpected(ServeFailure{
        std::string("serve loop task ended in an internal failure: ") + failure.what()});
  }
}

ServeEnd RunningService::serve_lines() {
  // Destroying the pool on return drops queued requests without waiting for running ones.
  WorkerPool workers(options_.max_workers, options_.idle_worker_timeout);
  const auto session = std::make_shared<const Session>(
      Session{handler_, output_, {peer_}, std::make_unique<AnsweredRequests>()});
  // Requests that arrived together are handed to the workers together.
  std::vector<WorkerPool::Task> arrived;
  for (;;) {
    std::expected<ReadMessage, ServeEnd> read = next_message(reader_);
    if (!read) {
      workers.submit_all(arrived);
      return read.error();
    }
    if (auto* request = std::get_if<RequestMessage>(&read->message)) {
      // The task holds only the request's address, so it needs no allocation of its own; a task
      // that never runs frees its request.
      arrived.emplace_back([pending = std::make_unique<PendingRequest>(
                                PendingRequest{std::move(*request), session})]() mutable {
        answer_in_worker(*pending->session, pending->message);
        // Once the request is in the list, only the reader may touch it. If this was the
        // session's last reference, the session frees the list and the request with it.
        const std::shared_ptr<const Session> owner = std::move(pending->session);
        owner->answered->push(std::move(pending));
      });
    }  // notifications and client responses change nothing
    if (!reader_.has_buffered_line()) {
      workers.submit_all(arrived);
      session->answered->free_all();
    }
  }
}

std::expected<RunningService, HandshakeError> serve(std::shared_ptr<const RequestHandler> handler,
                                                    Transport transport, ServeOptions options) {
  LineReader reader(transport.input_fd);
  auto output = std::make_shared<OutputChannel>(transport.output_fd);
  auto peer = std::make_shared<PeerRecord>();

  std::expected<ReadMessage, ServeEnd> first = next_message(reader);
  if (!first) return std::unexpected(HandshakeError{"connection closed: initialized request"});
  auto* initialize = std::get_if<RequestMessage>(&first->message);
  if (initialize == nullptr || initialize->request.method != Method::kInitialize) {
    return std::unexpected(
        HandshakeError{"expect initialized request, but received: " + render_message(first->line)});
  }
  const Answer answer = handler->handle(initialize->request, RequestContext{peer});
  if (auto written = output->write_line(response_line(initialize->id, answer)); !written) {
    return std::unexpected(HandshakeError{"Send message error " + written.error() +
                                          ", when sending initialize response"});
  }

  std::expected<ReadMessage, ServeEnd> second = next_message(reader);
  if (!second) return std::unexpected(HandshakeError{"connection closed: initialize notification"});
  const auto* notification = std::get_if<NotificationMessage>(&second->message);
  if (notification == nullptr || notification->method != "notifications/initialized") {
    return std::unexpected(HandshakeError{"expect initialized notification, but received: " +
                                          render_message(second->line)});
  }
  return RunningService(std::move(handler), std::move(reader), std::move(output), std::move(peer),
                        options);
}

}  // namespace mcp
