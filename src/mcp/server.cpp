#include "mcp/server.hpp"

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <memory>
#include <new>
#include <utility>
#include <variant>
#include <vector>

#include "mcp/line_reader.hpp"
#include "mcp/worker_pool.hpp"
#include "text/stderr_line.hpp"

namespace mcp {
namespace {

// What a request holds besides its text until it is answered: its decoded form and its task.
constexpr std::size_t kHeldPerRequest = 256;
// Answered requests larger than this are freed by their worker at once, not at the reader's next
// line, which may be long in coming.
constexpr std::size_t kFreedByWorker = 64 * 1024;

struct ReadMessage {
  std::string line;
  ClientMessage message;
};

// The next line decoded, or why there is none: the input ended or the line cannot be decoded.
// A line that only names an unknown notification reads as nothing, so that the caller may hand
// on what it holds before it waits for the next line.
[[nodiscard]] std::expected<std::optional<ReadMessage>, ServeEnd> read_message(LineReader& reader) {
  std::optional<std::string> line = reader.next_line();
  if (!line) return std::unexpected(ServeEnd::kInputEnded);
  std::expected<ClientMessage, DecodeFailure> message = decode_message(*line);
  if (message) return ReadMessage{std::move(*line), std::move(*message)};
  if (message.error() == DecodeFailure::kUndecodable) {
    return std::unexpected(ServeEnd::kUndecodableLine);
  }
  return std::nullopt;
}

// Whether the client has closed its end of the input. Read only while the reader waits on
// something else, as the end of input must still end serving then.
bool input_hung_up(int fd) {
  // A pipe's closed write end shows as POLLHUP; a socket the client shut down for writing only
  // as POLLRDHUP.
  pollfd watched{fd, POLLRDHUP, 0};
  return ::poll(&watched, 1, 0) == 1 && (watched.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

// Waits for `done` in short steps, looking at the input between them; false when the input
// ended first.
template <class Wait>
bool wait_watching_input(int input_fd, Wait done) {
  constexpr auto kHangUpLook = std::chrono::milliseconds(50);
  while (!done(kHangUpLook)) {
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
  std::unique_ptr<PeerRecord> peer;
  std::unique_ptr<AnsweredRequests> answered;
};

// A request on its way from the reader through a worker and back to the reader.
struct PendingRequest {
  RequestMessage message;
  std::chrono::steady_clock::time_point taken_at;
  std::size_t held = 0;                    // what the output counts for it until it is answered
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

// Builds an answer with `make_line` and hands it in. A failure to build or hand it in (memory
// ran out, most often) is answered -32603 where that small answer can still be made, and told
// in one line on standard error; it never leaves the worker.
template <class MakeLine>
void build_and_hand_in(OutputChannel& output, const RequestId& id, std::size_t held,
                       MakeLine make_line) {
  // A client that stops reading keeps the answers already built, not more of them.
  output.wait_to_build_answer();
  try {
    const std::string line = make_line();
    // A client that stopped reading loses its answer; it also ends the input eventually.
    static_cast<void>(output.write_answer(line, std::exchange(held, 0)));
  } catch (const std::exception& failure) {
    text::write_stderr_line({"[mcp] could not answer a request: ", failure.what()});
    try {
      const std::string line =
          response_line(id, std::unexpected(JsonRpcError{kInternalError, failure.what()}));
      static_cast<void>(output.write_answer(line, std::exchange(held, 0)));
    } catch (const std::exception&) {
      output.release(held);
    }
  }
}

void answer_request(const Session& session, const PendingRequest& pending) {
  const RequestMessage& message = pending.message;
  build_and_hand_in(*session.output, message.id, pending.held, [&] {
    try {
      return response_line(
          message.id,
          session.handler->handle(message.request, {session.peer.get(), pending.taken_at}));
    } catch (const std::bad_alloc&) {
      throw;
    } catch (const std::exception& failure) {
      return response_line(message.id,
                           std::unexpected(JsonRpcError{kInternalError, failure.what()}));
    } catch (...) {
      // Anything else thrown would leave the request unanswered and its bytes held for good.
      return response_line(message.id,
                           std::unexpected(JsonRpcError{kInternalError, "Internal error"}));
    }
  });
}

}  // namespace

// One client's connection: the reader's side (the input, the requests that arrived together) and
// the workers that answer. Requests that may wait and those that never do have workers of their
// own.
class Connection {
 public:
  Connection(std::shared_ptr<const RequestHandler> handler, Transport transport,
             const ServeOptions& options)
      : input_fd_(transport.input_fd),
        reader_(transport.input_fd),
        output_(std::make_shared<OutputChannel>(transport.output_fd, options.output_bounds)),
        session_(std::make_shared<const Session>(Session{std::move(handler), output_,
                                                         std::make_unique<PeerRecord>(),
                                                         std::make_unique<AnsweredRequests>()})),
        prompt_workers_(options.max_prompt_workers, options.idle_worker_timeout),
        workers_(options.max_workers, options.idle_worker_timeout, &prompt_workers_) {
    // Each worker built some of the answers of a backlog in its own allocator arena.
    output_->call_when_backlog_drained(
        [workers = workers_.give_back_when_idle(), prompt = prompt_workers_.give_back_when_idle()] {
          workers();
          prompt();
        });
    // A burst of large answers without a backlog leaves the output's buffers their room.
    for (WorkerPool* pool : {&prompt_workers_, &workers_}) {
      pool->call_before_give_back([output = output_] { output->give_back_room(); });
    }
  }

  std::expected<void, HandshakeError> handshake();
  ServeEnd serve_lines();

  // Stops writing; queued requests are dropped with the connection, running ones never answered.
  void end() { output_->close(); }

 private:
  std::expected<std::optional<ReadMessage>, ServeEnd> next_message();
  std::expected<ReadMessage, ServeEnd> next_known_message();
  // Hands the request of `read` to a lane, moving it out: the reader moves no message more often
  // than it must, as it does this for every line and all of them pass through it alone.
  void take(ReadMessage& read);
  void hold(std::size_t bytes) {
    output_->hold(bytes);
    room_seen_ -= std::min(room_seen_, bytes);
  }
  void submit_arrived();
  // Whether a request goes to the workers for requests that may wait. While as many requests are
  // on their way to them as there may be workers, a new one would wait for one of those to end;
  // one refused before it would wait goes to the other workers then. Looking for a refusal costs
  // a decoding of the arguments, so the reader does it only then.
  bool goes_to_waiting_workers(const ClientRequest& request) const {
    const RequestHandler& handler = *session_->handler;
    if (!handler.may_wait(request)) return false;
    if (waiting_lane_taken_ - waiting_lane_finished_ < workers_.max_workers()) return true;
    try {
      return !handler.refused_before_waiting(request);
    } catch (...) {
      return true;  // the worker that answers it tells the failure
    }
  }

  const int input_fd_;
  LineReader reader_;
  const std::shared_ptr<OutputChannel> output_;
  const std::shared_ptr<const Session> session_;
  // The output's room when the reader last looked, less what it has taken since.
  std::size_t room_seen_ = 0;
  // When the line being handed on was taken.
  std::chrono::steady_clock::time_point taken_at_{};
  // Requests taken for the workers that may wait, and how many of them had been answered when
  // the reader last read input.
  std::size_t waiting_lane_taken_ = 0;
  std::size_t waiting_lane_finished_ = 0;
  // Requests that arrived together are handed to the workers together.
  std::vector<WorkerPool::Submission> arrived_;
  std::vector<WorkerPool::Submission> prompt_arrived_;
  // Destroyed before what the tasks use: queued requests are dropped without waiting for
  // running ones. Requests that are due before a worker for requests that may wait takes them
  // go to the prompt workers, which answer them without waiting.
  WorkerPool prompt_workers_;
  WorkerPool workers_;
};

void Connection::submit_arrived() {
  if (!prompt_arrived_.empty()) prompt_workers_.submit_all(prompt_arrived_);
  if (!arrived_.empty()) workers_.submit_all(arrived_);
}

std::expected<std::optional<ReadMessage>, ServeEnd> Connection::next_message() {
  // Before more input is taken, what the connection holds must be below the bound: a client
  // that stops reading stops the reader too. The reader counts down the room it last saw and
  // looks again only once it is used up or before it reads more input: the count lies on a
  // cache line that every answer passes through, and a look at every request would wait for it.
  const bool buffered = reader_.has_buffered_line();
  if (room_seen_ == 0 || !buffered) room_seen_ = output_->room();
  const bool room = room_seen_ > 0;
  if (!room || !buffered) {
    submit_arrived();
    session_->answered->free_all();
  }
  if (!room && !wait_watching_input(input_fd_, [this](std::chrono::milliseconds step) {
        return output_->wait_for_room(step);
      })) {
    return std::unexpected(ServeEnd::kInputEnded);
  }
  if (!room) room_seen_ = output_->room();
  std::expected<std::optional<ReadMessage>, ServeEnd> read = read_message(reader_);
  // A line is taken when the read that brought it in returns, or once the reader had to wait
  // for room: the lines of one read are taken together, and the clock is read once for them.
  if (!buffered || !room) taken_at_ = std::chrono::steady_clock::now();
  if (!read) submit_arrived();
  // Looked at once per read of input, after it: the read may have waited long.
  if (!buffered) waiting_lane_finished_ = workers_.finished();
  return read;
}

// The next message that is not an unknown notification, for the handshake.
std::expected<ReadMessage, ServeEnd> Connection::next_known_message() {
  for (;;) {
    std::expected<std::optional<ReadMessage>, ServeEnd> read = next_message();
    if (!read) return std::unexpected(read.error());
    if (*read) return std::move(**read);
  }
}

void Connection::take(ReadMessage& read) {
  const std::size_t held = read.line.size() + kHeldPerRequest;
  if (auto* request = std::get_if<RequestMessage>(&read.message)) {
    hold(held);
    const bool waits = goes_to_waiting_workers(request->request);
    std::optional<std::chrono::steady_clock::time_point> due;
    if (waits) {
      ++waiting_lane_taken_;
      due = session_->handler->due_time(request->request, taken_at_);
    }
    auto& lane = waits ? arrived_ : prompt_arrived_;
    // The task holds only the request's address, so it needs no allocation of its own; a task
    // that never runs frees its request.
    lane.push_back({[pending = std::make_unique<PendingRequest>(PendingRequest{
                         std::move(*request), taken_at_, held, session_})]() mutable {
                      answer_request(*pending->session, *pending);
                      const std::shared_ptr<const Session> owner = std::move(pending->session);
                      // Once the request is in the list, only the reader may touch it. If this
                      // was the session's last reference, the session frees the list and the
                      // request with it.
                      if (pending->held <= kFreedByWorker)
                        owner->answered->push(std::move(pending));
                    },
                    due});
  } else if (auto* unknown = std::get_if<UnknownRequestMessage>(&read.message)) {
    hold(held);
    prompt_arrived_.push_back({[output = output_, unknown = std::move(*unknown), held] {
                                 build_and_hand_in(*output, unknown.id, held,
                                                   [&] { return method_not_found_line(unknown); });
                               },
                               std::nullopt});
  }  // notifications and client responses change nothing
}

std::expected<void, HandshakeError> Connection::handshake() {
  // Requests of methods the server does not know are answered before the handshake too: a
  // client that probes for a newer protocol that way falls back to initialize.
  std::expected<ReadMessage, ServeEnd> first = next_known_message();
  while (first && std::holds_alternative<UnknownRequestMessage>(first->message)) {
    take(*first);
    first = next_known_message();
  }
  if (!first) return std::unexpected(HandshakeError{"connection closed: initialized request"});
  auto* initialize = std::get_if<RequestMessage>(&first->message);
  if (initialize == nullptr || initialize->request.method != Method::kInitialize) {
    return std::unexpected(
        HandshakeError{"expect initialized request, but received: " + render_message(first->line)});
  }
  take(*first);
  submit_arrived();
  // The handshake fails when its answer cannot be written; a client that ended its input has
  // nothing more to wait for.
  if (wait_watching_input(input_fd_, [this](std::chrono::milliseconds step) {
        return output_->wait_until_flushed(step);
      })) {
    if (std::optional<std::error_code> failure = output_->write_failure()) {
      return std::unexpected(HandshakeError{"Send message error " + failure->message() +
                                            ", when sending initialize response"});
    }
  }

  std::expected<ReadMessage, ServeEnd> second = next_known_message();
  if (!second) return std::unexpected(HandshakeError{"connection closed: initialize notification"});
  const auto* notification = std::get_if<NotificationMessage>(&second->message);
  if (notification == nullptr || notification->method != "notifications/initialized") {
    return std::unexpected(HandshakeError{"expect initialized notification, but received: " +
                                          render_message(second->line)});
  }
  return {};
}

ServeEnd Connection::serve_lines() {
  for (;;) {
    std::expected<std::optional<ReadMessage>, ServeEnd> read = next_message();
    if (!read) return read.error();
    if (*read) take(**read);  // an unknown notification is skipped
  }
}

void PeerRecord::store_client_info_once(const InitializeParams& params) {
  const std::lock_guard guard(lock_);
  if (!client_info_) client_info_ = params;
}

std::optional<InitializeParams> PeerRecord::client_info() const {
  const std::lock_guard guard(lock_);
  return client_info_;
}

RunningService::RunningService(std::unique_ptr<Connection> connection)
    : connection_(std::move(connection)) {}
RunningService::RunningService(RunningService&&) noexcept = default;
RunningService& RunningService::operator=(RunningService&&) noexcept = default;
RunningService::~RunningService() = default;

std::expected<ServeEnd, ServeFailure> RunningService::wait() {
  try {
    const ServeEnd end = connection_->serve_lines();
    connection_->end();
    return end;
  } catch (const std::exception& failure) {
    connection_->end();
    return std::unexpected(ServeFailure{
        std::string("serve loop task ended in an internal failure: ") + failure.what()});
  }
}

std::expected<RunningService, HandshakeError> serve(std::shared_ptr<const RequestHandler> handler,
                                                    Transport transport, ServeOptions options) {
  auto connection = std::make_unique<Connection>(std::move(handler), transport, options);
  if (std::expected<void, HandshakeError> shaken = connection->handshake(); !shaken) {
    connection->end();
    return std::unexpected(std::move(shaken.error()));
  }
  return RunningService(std::move(connection));
}

}  // namespace mcp
