#pragma once
// One libpq connection in non-blocking mode: opened, run and cancelled with deadline-aware
// waits. Used by one thread at a time; the pool hands it out.

#include <chrono>
#include <memory>
#include <span>
#include <string_view>

#include "pg/connect_options.hpp"
#include "pg/deadline.hpp"
#include "pg/error.hpp"
#include "pg/param.hpp"
#include "pg/result.hpp"

struct pg_conn;

namespace pg {

// Limits the server enforces on a session by itself, so that it ends what a caller that gave up
// or went away left running or open. Zero keeps the server's own setting.
struct SessionLimits {
  std::chrono::milliseconds statement_timeout{0};
  std::chrono::milliseconds idle_in_transaction_timeout{0};
};

class Connection {
 public:
  struct OpenFailure {
    Error error;
    // The server was never reached (refused, unreachable, reset): trying again may succeed.
    // A server that answered and refused (authentication, unknown database) is final.
    bool retryable;
  };

  // Connects, then sets the session up: DateStyle ISO, TimeZone UTC, client encoding UTF8 and
  // the limits. Throws DeadlineReached when the calling thread's deadline comes first.
  static std::expected<Connection, OpenFailure> open(const ConnectOptions& options,
                                                     const SessionLimits& limits = {});

  ~Connection();
  Connection(Connection&&) noexcept = default;
  Connection& operator=(Connection&&) noexcept = default;

  // Runs one statement with bound parameters and waits for all of its results. A text or
  // JSON parameter holding a NUL byte is refused before anything is sent. At the deadline the
  // connection is marked for cancelling and DeadlineReached propagates; so it does when the
  // server cancelled the statement (its statement_timeout) and the deadline has passed.
  Expected<Result> execute(std::string_view sql, std::span<const Param> params);

  // One round trip with an empty statement: is the connection still usable?
  bool ping();

  // Idle, healthy and not interrupted: fit to go back to the pool.
  bool reusable() const;
  // A statement was abandoned at its deadline: the server may still be running it.
  bool needs_cancel() const { return interrupted_; }
  // Asks the server to stop the statement in progress and waits until the server has taken the
  // request, but no longer than `within` (best effort: a request not through by then may still
  // arrive later).
  void cancel(std::chrono::milliseconds within);

  SteadyTime created_at() const { return created_at_; }
  SteadyTime last_used() const { return last_used_; }
  void mark_used() { last_used_ = std::chrono::steady_clock::now(); }

 private:
  explicit Connection(pg_conn* connection);

  // Sends what libpq has buffered, then collects every result of the statement; the error of
  // the first failed one wins, otherwise the last result is kept.
  Expected<Result> finish_statement();
  Error failure(std::string_view fallback) const;

  struct Finish {
    void operator()(pg_conn* connection) const;
  };
  std::unique_ptr<pg_conn, Finish> connection_;
  unsigned citext_type_ = 0;
  bool interrupted_ = false;
  SteadyTime created_at_;
  SteadyTime last_used_;
};

}  // namespace pg
