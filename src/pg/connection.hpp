#pragma once
// One libpq connection in non-blocking mode: opened, run and cancelled with deadline-aware
// waits. Statements are prepared on first use and reused afterwards. Used by one thread at a
// time; the pool hands it out.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "deadline/deadline.hpp"
#include "pg/connect_options.hpp"
#include "pg/error.hpp"
#include "pg/param.hpp"
#include "pg/result.hpp"
#include "pg/statement_cache.hpp"

struct pg_conn;

namespace pg {

// Limits the server enforces on a session by itself, so that it ends what a caller that gave up
// or went away left running or open. Zero keeps the server's own setting.
struct SessionLimits {
  std::chrono::milliseconds statement_timeout{0};
  std::chrono::milliseconds idle_in_transaction_timeout{0};
  std::chrono::milliseconds lock_timeout{0};
};

class Connection {
 public:
  struct [[nodiscard]] OpenFailure {
    Error error;
    // The server was never reached (refused, unreachable, reset): trying again may succeed.
    // A server that answered and refused (authentication, unknown database) is final.
    bool retryable;
  };

  // Connects, then sets the session up: DateStyle ISO, TimeZone UTC, client encoding UTF8 and
  // the limits. Throws deadline::Reached when the calling thread's deadline comes first.
  [[nodiscard]] static std::expected<Connection, OpenFailure> open(
      const ConnectOptions& options, const SessionLimits& limits = {});

  ~Connection();
  Connection(Connection&&) noexcept = default;
  Connection& operator=(Connection&&) noexcept = default;

  // Runs one statement with bound parameters and waits for all of its results, in one
  // exchange with the server. The first run of a statement text (with these parameter types)
  // prepares it in the same exchange; later runs only bind and execute. A text or JSON
  // parameter holding a NUL byte is refused before anything is sent. At the deadline the
  // connection is marked for cancelling and deadline::Reached propagates; so it does when the
  // server cancelled the statement (its statement_timeout) at the deadline.
  // A prepared statement that the server refuses as stale (a schema change altered its result
  // type, or the server no longer has it) is retired with every other statement of the
  // connection, since the change may have reached them too, and the connections sharing the
  // schema change count (share_schema_changes) retire theirs before their next statement.
  // Outside an explicit transaction the statement is prepared again and run once more, within
  // the same deadline. Inside one the call fails and refused_as_stale() tells so.
  // A column of a type created after the connection opened (citext from an extension) is
  // looked up before the result is handed out, so that its reads know it.
  //
  // Inside a tool call (deadline::call_deadline()) a statement that can make a write durable by
  // itself has the same exchange first set its limit on the server to the time the call has left
  // by our steady clock, less a margin, so that the server has ended it before the call's
  // deadline even when it began late in the call; no step of either clock moves that limit, and
  // the call still gives up at its deadline, not before. Where the call has no more time left
  // than the margin, or was cut off, such a statement is not sent: an open transaction is rolled
  // back in what time is left and the call gives up at its deadline. Those statements are the
  // COMMIT of a transaction and, outside a transaction, every statement but one whose text begins
  // with SELECT or BEGIN (in any case, after leading white space), or with a WITH that names no
  // INSERT, UPDATE, DELETE or MERGE: a data-modifying WITH is limited, and callers run no read
  // that writes (SELECT INTO, a function that writes). A
  // statement inside a transaction needs no limit: the call gives up at its deadline, and then
  // the transaction never commits.
  [[nodiscard]] Expected<Result> execute(std::string_view sql, std::span<const Param> params);

  // The last execute() failed because its statement was stale inside a transaction: nothing of
  // the statement ran, the transaction is lost, and it can run again from its start, on this
  // connection or another, which prepare their statements again.
  bool refused_as_stale() const { return refused_as_stale_; }

  // The count of stale statements seen by the connections that share `changes` (a pool's):
  // each one seen makes every connection retire its prepared statements before its next one.
  void share_schema_changes(std::shared_ptr<std::atomic<std::uint64_t>> changes);

  // One round trip with an empty statement: is the connection still usable?
  bool ping();

  // Idle, healthy and not interrupted: fit to go back to the pool.
  bool reusable() const;
  // A statement was abandoned at its deadline: the server may still be running it.
  bool needs_cancel() const { return interrupted_; }
  // Asks the server to stop the statement in progress and waits until the server has taken the
  // request, at most `limit`: the request goes on a connection of its own to the server, which
  // libpq opens and reads without a time limit, so it is sent from a thread of its own, which
  // goes on alone (until the host answers or TCP gives up) when the limit comes first. Best
  // effort: true when the server took the request within the limit.
  bool cancel(std::chrono::milliseconds limit);
  // After an abandoned statement (and its cancel): reads what the server still owes for what was
  // sent, under the calling thread's deadline. Done once the server has answered all of it, so
  // that nothing sent on the connection can still run or commit. When the deadline comes first,
  // a later call goes on reading where this one stopped.
  enum class Settling { done, still_owed, broken };
  [[nodiscard]] Settling settle();

  // For a caller that waits on several connections at once. Sends one statement that only reads
  // (a SELECT, or a WITH that writes nothing), outside a transaction, as execute() runs it
  // (prepared on its first run), and returns without waiting for its answer: socket() turns
  // readable as the answer arrives, and collect() reads it. Waits only to hand the statement to
  // the socket, under the calling thread's deadline.
  [[nodiscard]] Expected<void> send(std::string_view sql, std::span<const Param> params);
  int socket() const;
  // Whether the statement is prepared on this connection already (on its first run it is parsed
  // and planned on a session whose caches may still be cold).
  bool prepared(std::string_view sql, std::span<const Param> params) const;
  // A statement sent is awaited: its answer has not all been read.
  bool awaits_answer() const { return sent_.has_value(); }
  // Reads what has arrived of the answer to the statement sent, without waiting: its result
  // (as execute() would give it) once the whole answer is in, none before. A statement that the
  // server refused as stale is prepared and sent again, once, as execute() does; its answer is
  // then awaited anew.
  [[nodiscard]] std::optional<Expected<Result>> collect();
  // For a statement sent and given up on (after its cancel): reads the rest of its answer under
  // the calling thread's deadline, keeping the statement it prepared. Done once the whole answer
  // is in: the connection is then idle and fit to run statements again. When the deadline comes
  // first, a later call goes on where this one stopped.
  [[nodiscard]] Settling settle_sent();

  // Adds this connection's exchanges with the server, those made so far included, to `total`.
  void count_exchanges_in(std::shared_ptr<std::atomic<std::uint64_t>> total);

  deadline::SteadyTime created_at() const { return created_at_; }
  deadline::SteadyTime last_used() const { return last_used_; }
  void mark_used() { last_used_ = std::chrono::steady_clock::now(); }

 private:
  explicit Connection(pg_conn* connection);

  struct ClearResult {
    void operator()(pg_result* result) const;
  };
  // What one command sent to the server came back with: the error of its first failed result,
  // otherwise its last result.
  struct Outcome {
    std::optional<Error> error;
    std::unique_ptr<pg_result, ClearResult> last;
    bool cancelled = false;  // the first error is the server cancelling the statement
    bool stale = false;      // the first error is the server refusing a stale prepared statement
  };

  // Sends the one command libpq holds and reads its answer: one exchange.
  [[nodiscard]] Expected<Outcome> exchange();
  // The same, with the statement's result.
  [[nodiscard]] Expected<Result> finish_statement();
  // One exchange: sends what libpq has buffered, then the answers are read in the order the
  // commands and syncs were sent.
  [[nodiscard]] Expected<void> flush();
  [[nodiscard]] Expected<Outcome> read_command();
  // In pipeline mode: the answer to a sync, which follows the answers of the commands before it.
  [[nodiscard]] Expected<void> read_sync();
  // The statement's result from its command's outcome; a cancel counts as the call's deadline
  // when it comes near it, or whenever the statement ran `under_call_limit`.
  [[nodiscard]] Expected<Result> statement_result(Outcome outcome, bool under_call_limit = false);
  struct Statement {
    const std::string& key;  // in the statement cache
    std::string_view sql;
    int param_count;
    const unsigned* types;
    const char* const* values;
  };
  // Where `sql` runs inside a call and may commit a write by itself: the limit the server is to
  // end it within, the call's time left less the margin. Gives up instead
  // (give_up_before_sending) when the call has no more time left than the margin, or was cut off.
  std::optional<std::chrono::milliseconds> statement_limit_on_server(std::string_view sql);
  // Rolls back an open transaction, then waits out the call's deadline and throws
  // deadline::Reached.
  [[noreturn]] void give_up_before_sending();
  // Waits until the calling thread's deadline, then throws deadline::Reached.
  [[noreturn]] static void wait_out_the_deadline();
  // In one pipelined exchange: retired statements deallocated, the statement limit set to
  // `server_limit` (when there is one), then the statement run, prepared first on its first
  // run. A statement found stale outside a transaction runs again once when `may_run_again`.
  [[nodiscard]] Expected<Result> run_in_pipeline(
      const Statement& statement, std::optional<std::chrono::milliseconds> server_limit,
      bool may_run_again = true);
  // Queues the statement in the pipeline, its preparation first when it has none yet: the new
  // name then, which read_in_pipeline() records once the server took it.
  [[nodiscard]] Expected<std::optional<std::string>> send_in_pipeline(const Statement& statement);
  // The answer to what send_in_pipeline() queued: the preparation's failure, else the run's
  // outcome.
  [[nodiscard]] Expected<Outcome> read_in_pipeline(const Statement& statement,
                                                   std::optional<std::string> new_name);
  // For settling: sends what libpq still holds of what was sent, under the calling thread's
  // deadline (deadline::Reached at it); false when the connection broke.
  [[nodiscard]] bool send_what_is_owed();
  // Looks up the column types of `result` that are neither built in nor known yet. Fails only
  // when a failed lookup aborted the transaction the statement ran in.
  [[nodiscard]] Expected<void> learn_column_types(const pg_result* result);
  // A statement went stale: retires them all and tells the connections sharing the count.
  void schema_changed();
  // Retires every statement when another connection saw a stale one since this one last looked.
  void catch_up_with_schema();
  // Waits for the socket; at the deadline marks the connection as abandoned mid-statement.
  void wait(bool for_write);
  Error failure(std::string_view fallback) const;
  void count_exchange();

  // What send() queued and whose answers are still to be read, in order: retired statements'
  // deallocations and their sync, the statement's preparation (on its first run), its
  // execution, and the sync that ends them.
  enum class Answer { kDeallocation, kDeallocationSync, kPreparation, kExecution, kSync };
  struct Sent {
    std::string key;
    std::string sql;
    std::vector<Param> params;
    bool may_run_again = true;
    std::optional<std::string> new_name;
    std::deque<Answer> owed;
    Outcome reading;  // of the command whose answer is being read
    std::optional<Outcome> preparation;
    Outcome execution;
  };
  // Queues the statement of `sent` (its types and values in `types`, `values`) and flushes it.
  [[nodiscard]] Expected<void> send_statement(Sent sent, const std::vector<unsigned>& types,
                                              const std::vector<const char*>& values);
  // Reads the answers owed to what send() queued, waiting for them under the calling thread's
  // deadline when `waiting`, else only those that have arrived: true once all are in.
  [[nodiscard]] Expected<bool> read_sent(bool waiting);
  // Once the whole answer is in: out of the pipeline, the preparation kept; the outcome.
  [[nodiscard]] Expected<Outcome> finish_sent();
  // Adds one result of a command to its outcome.
  void record(Outcome& outcome, std::unique_ptr<pg_result, ClearResult> result) const;
  // The types and values of `params` for libpq; refuses a text or JSON value that holds a NUL.
  [[nodiscard]] static Expected<void> bind(std::span<const Param> params,
                                           std::vector<unsigned>& types,
                                           std::vector<const char*>& values);

  struct Finish {
    void operator()(pg_conn* connection) const;
  };
  std::unique_ptr<pg_conn, Finish> connection_;
  unsigned citext_type_ = 0;
  std::vector<unsigned> other_types_;  // looked up: neither built in nor citext
  StatementCache statements_;
  std::shared_ptr<std::atomic<std::uint64_t>> schema_changes_;
  std::uint64_t schema_changes_seen_ = 0;
  std::uint64_t exchanges_ = 0;
  std::shared_ptr<std::atomic<std::uint64_t>> exchange_total_;
  int syncs_unanswered_ = 0;  // pipeline syncs sent whose answer has not been read
  bool interrupted_ = false;
  bool refused_as_stale_ = false;
  std::optional<Sent> sent_;
  deadline::SteadyTime created_at_;
  deadline::SteadyTime last_used_;
};

}  // namespace pg
