#include "mcp/server.hpp"

#include <exception>
#include <functional>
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

// What every request of a connection shares: one reference per request to count, not three.
struct Session {
  std::shared_ptr<const RequestHandler> handler;
  std::shared_ptr<OutputChannel> output;
  RequestContext context;
};

void answer_in_worker(const Session& session, RequestMessage message) {
  std::string line;
  try {
    line = response_line(message.id,
                         session.handler->handle(std::move(message.request), session.context));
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
  const auto session = std::make_shared<const Session>(Session{handler_, output_, {peer_}});
  // Requests that arrived together are handed to the workers together.
  std::vector<std::function<void()>> arrived;
  for (;;) {
    std::expected<ReadMessage, ServeEnd> read = next_message(reader_);
    if (!read) {
      workers.submit_all(arrived);
      return read.error();
    }
    if (auto* request = std::get_if<RequestMessage>(&read->message)) {
      arrived.emplace_back([session, request = std::move(*request)]() mutable {
        answer_in_worker(*session, std::move(request));
      });
    }  // notifications and client responses change nothing
    if (!reader_.has_buffered_line()) workers.submit_all(arrived);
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
  const Answer answer = handler->handle(std::move(initialize->request), RequestContext{peer});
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
