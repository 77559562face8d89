#include "mcp/server.hpp"

#include <poll.h>

#include <atomic>
#include <chrono>
#include <exception>
#include <memory>
#include <utility>
#include <variant>
#include <vector>

#include "mcp/worker_pool.hpp"

namespace mcp {
namespace {

struct ReadMessage {
  std::string line;
  ClientMessage message;
};

// The next line decoded, or why there is none: the input ended or the line cannot be decoded.
// A line that only names an unknown notification reads as nothing, so that the caller may hand
// on what it holds before it waits for the next line.
[[nodiscard]] std::expected<std::optional<ReadMessage>, ServeEnd> next_message(LineReader& reader) {
  std::optional<std::string> line = reader.next_line();
  if (!line) return std::unexpected(ServeEnd::kInputEnded);
  std::expected<ClientMessage, DecodeFailure> message = decode_message(*line);
  if (message) return ReadMessage{std::move(*line), std::move(*message)};
  if (message.error() == DecodeFailure::kUndecodable) {
    return std::unexpected(ServeEnd::kUndecodableLine);
  }
  return std::nullopt;
}

// The next message that is not an unknown notification, for the handshake.
[[nodiscard]] std::expected<ReadMessage, ServeEnd> next_known_message(LineReader& reader) {
  for (;;) {
    std::expected<std::optional<ReadMessage>, ServeEnd> read = next_message(reader);
    if (!read) return std::unexpected(read.error());
    if (*read) return std::move(**read);
  }
}

// Whether the client has closed its end of the input. Read only while the reader holds back, as
// the end of input must still end serving then.
bool input_hung_up(int fd) {
  // A pipe's closed write end shows as POLLHUP; a socket the client shut down for writing only
  // as POLLRDHUP.
  pollfd watched{fd, POLLRDHUP, 0};
  return ::poll(&watched, 1, 0) == 1 && (watched.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

// Waits until the output has room for the answers of more requests; false when the input ended
// meanwhile.
bool wait_for_room(OutputChannel& output, int input_fd) {
  constexpr auto kHangUpLook = std::chrono::milliseconds(50);
  while (!output.wait_for_room(kHangUpLook)) {
    if (input_hung_up(input_fd)) return false;
  }
  return true;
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
    line = response_line(message.id, std::unexpected(JsonRpcError{kInternalError, failure.what()}));
  }
  // A client that stopped reading loses its answer; it also ends the input eventually.
  static_cast<void>(session.output->write_answer(line));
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

RunningService::RunningService(std::shared_ptr<const RequestHandler> handler, int input_fd,
                               LineReader reader, std::shared_ptr<OutputChannel> output,
                               std::shared_ptr<PeerRecord> peer, ServeOptions options)
    : handler_(std::move(handler)),
      input_fd_(input_fd),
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
    // Before more input is taken, answers owed and not yet written must have room: a client
    // that stops reading stops the reader too.
    const bool room = output_->has_room();
    if (!room || !reader_.has_buffered_line()) {
      workers.submit_all(arrived);
      session->answered->free_all();
    }
    if (!room && !wait_for_room(*output_, input_fd_)) return ServeEnd::kInputEnded;
    std::expected<std::optional<ReadMessage>, ServeEnd> read = next_message(reader_);
    if (!read) {
      workers.submit_all(arrived);
      return read.error();
    }
    if (!*read) continue;  // an unknown notification is skipped
    ClientMessage& message = (*read)->message;
    if (auto* request = std::get_if<RequestMessage>(&message)) {
      output_->owe_answer();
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
    } else if (auto* unknown = std::get_if<UnknownRequestMessage>(&message)) {
      // Written by a worker like any answer: the reader never waits on the output.
      output_->owe_answer();
      arrived.emplace_back([output = output_, line = method_not_found_line(*unknown)] {
        static_cast<void>(output->write_answer(line));
      });
    }  // notifications and client responses change nothing
  }
}

std::expected<RunningService, HandshakeError> serve(std::shared_ptr<const RequestHandler> handler,
                                                    Transport transport, ServeOptions options) {
  LineReader reader(transport.input_fd);
  auto output = std::make_shared<OutputChannel>(transport.output_fd, options.output_bounds);
  auto peer = std::make_shared<PeerRecord>();

  // Requests of methods the server does not know are answered before the handshake too: a
  // client that probes for a newer protocol that way falls back to initialize.
  std::expected<ReadMessage, ServeEnd> first = next_known_message(reader);
  while (first) {
    const auto* unknown = std::get_if<UnknownRequestMessage>(&first->message);
    if (unknown == nullptr) break;
    if (auto written = output->write_line(method_not_found_line(*unknown)); !written) {
      return std::unexpected(HandshakeError{"Send message error " + written.error() +
                                            ", when sending method not found response"});
    }
    first = next_known_message(reader);
  }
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

  std::expected<ReadMessage, ServeEnd> second = next_known_message(reader);
  if (!second) return std::unexpected(HandshakeError{"connection closed: initialize notification"});
  const auto* notification = std::get_if<NotificationMessage>(&second->message);
  if (notification == nullptr || notification->method != "notifications/initialized") {
    return std::unexpected(HandshakeError{"expect initialized notification, but received: " +
                                          render_message(second->line)});
  }
  return RunningService(std::move(handler), transport.input_fd, std::move(reader),
                        std::move(output), std::move(peer), options);
}

}  // namespace mcp
