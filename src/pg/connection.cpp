#include "pg/connection.hpp"

#include <libpq-fe.h>

#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "deadline/waits.hpp"

namespace pg {
namespace {

void ignore_notice(void*, const char*) {}

// "SET <setting> TO <milliseconds>; ", or nothing for a limit of zero. The server takes at most
// INT_MAX milliseconds.
void append_limit(std::string& setup, std::string_view setting, std::chrono::milliseconds limit) {
  if (limit <= std::chrono::milliseconds::zero()) return;
  const auto milliseconds =
      std::min<std::chrono::milliseconds::rep>(limit.count(), std::numeric_limits<int>::max());
  setup += "SET ";
  setup += setting;
  setup += " TO ";
  setup += std::to_string(milliseconds);
  setup += "; ";
}

std::string session_setup(const SessionLimits& limits) {
  std::string setup =
      "SET DateStyle TO 'ISO'; SET TimeZone TO 'UTC'; SET client_encoding TO 'UTF8'; "
      // A prepared search is planned for the values it runs with: after a few runs the server
      // may otherwise settle on one plan for all values, a full scan that a selective filter
      // does not need.
      "SET plan_cache_mode TO force_custom_plan; "
      // The searches read few rows through indexes. A parallel plan with a worker or two made
      // them several times slower and erratic at a million listings, and with the cost of a
      // random read at its default the planner scanned a whole service or property table into a
      // hash rather than look up the few hundred listings near the caller by their keys: the
      // tables of a marketplace stay in memory, where a random read costs little more than a
      // sequential one.
      "SET max_parallel_workers_per_gather TO 0; SET random_page_cost TO 1.1; ";
  append_limit(setup, "statement_timeout", limits.statement_timeout);
  append_limit(setup, "idle_in_transaction_session_timeout", limits.idle_in_transaction_timeout);
  append_limit(setup, "lock_timeout", limits.lock_timeout);
  setup += "SELECT coalesce(to_regtype('citext')::oid, 0)::int8 AS citext";
  return setup;
}

// The SQLSTATE of a failed result, or empty when the server sent none.
std::string_view error_state(const PGresult* result) {
  const char* state = PQresultErrorField(result, PG_DIAG_SQLSTATE);
  return state == nullptr ? std::string_view() : std::string_view(state);
}

// The server cancelled the statement: its statement_timeout ran out, or someone asked it to stop.
constexpr std::string_view kQueryCanceled = "57014";
// The session has no prepared statement of that name (any more).
constexpr std::string_view kInvalidStatementName = "26000";
constexpr std::string_view kFeatureNotSupported = "0A000";
// Where the server checks a cached plan before it runs it, and refuses one whose result type a
// schema change altered ("cached plan must not change result type"). The function's name comes
// with the error whatever the server's message language.
constexpr std::string_view kPlanRevalidation = "RevalidateCachedQuery";

// The server ends a call's statement this long before the call's deadline, so that the statement
// is over there before the call is answered "timed out": the limit is a length of time, which the
// server starts a moment after we worked it out (the statement's way to the server), and its
// process may be woken late. Where the call has no more time left than this, a statement that
// could commit a write is not sent at all. A call whose statement the server ended still answers
// at its deadline.
constexpr std::chrono::milliseconds kServerEndsEarly{50};
// A statement without that limit the server ends at the session's limit (the call's whole time)
// after it began. Either way a cancel by the server this close to the deadline is the deadline's:
// the server's timer and our clock may disagree by a moment, which the slack absorbs.
constexpr std::chrono::milliseconds kServerTimerSlack{100};

// Sets the statement limit of the transaction under way to $1 milliseconds. A length of time, not
// a moment on the server's clock: a step of either clock moves nothing.
constexpr std::string_view kStatementLimit =
    "SELECT set_config('statement_timeout', $1::text, true)";
// Beyond this the server takes no limit.
constexpr std::chrono::milliseconds kLongestServerLimit{std::numeric_limits<int>::max()};
// The cache key of kStatementLimit with its one int8 parameter.
const std::string kStatementLimitKey = [] {
  const Param milliseconds = Param::int8(0);
  return StatementCache::key(kStatementLimit, std::span(&milliseconds, 1));
}();

// Whether a character of a statement's text is the keyword's capital `word`, in either case.
// Keywords are ASCII, so the fold is too. A long statement's text is scanned on every send, so
// the fold is a compare rather than a call per character, and a lambda, which the searches below
// inline rather than call through a pointer.
constexpr auto same_letter = [](char text, char word) {
  return (text >= 'a' && text <= 'z' ? static_cast<char>(text - 'a' + 'A') : text) == word;
};

// `sql` begins with `keyword` (in capitals), in any case, after leading white space.
bool begins_with(std::string_view sql, std::string_view keyword) {
  const std::size_t start = sql.find_first_not_of(" \t\r\n\f\v");
  if (start == std::string_view::npos || sql.size() - start < keyword.size()) return false;
  return std::ranges::equal(sql.substr(start, keyword.size()), keyword, same_letter);
}

// `sql` holds `keyword` (in capitals), in any case, anywhere.
bool holds(std::string_view sql, std::string_view keyword) {
  return !std::ranges::search(sql, keyword, same_letter).empty();
}

// A SELECT, or a WITH that names no data-modifying command (one that does, even in a text, is
// taken as writing: the mistake costs a limit, never a late write).
bool reads_only(std::string_view sql) {
  if (begins_with(sql, "SELECT")) return true;
  return begins_with(sql, "WITH") && !holds(sql, "INSERT") && !holds(sql, "UPDATE") &&
         !holds(sql, "DELETE") && !holds(sql, "MERGE");
}

// Only a commit makes a write durable. Inside a transaction a statement still running at the
// call's deadline never commits (the call gives up then and its transaction is rolled back or its
// connection cancelled and dropped), so there only the COMMIT can land a write late; outside one
// every statement commits itself, and one that only reads writes nothing. A transaction that a
// failed statement aborted runs nothing but its ROLLBACK.
bool may_commit_a_write(std::string_view sql, PGTransactionStatusType status) {
  if (status == PQTRANS_INTRANS) return begins_with(sql, "COMMIT");
  return status == PQTRANS_IDLE && !reads_only(sql) && !begins_with(sql, "BEGIN");
}

bool deadline_passed_for_the_server() {
  const std::optional<deadline::SteadyTime> call_deadline = deadline::current();
  return call_deadline && std::chrono::steady_clock::now() + kServerTimerSlack >= *call_deadline;
}

// The server refused to run a prepared statement as it was prepared, before running any of it:
// a schema change altered its result type, or the session no longer has it. Any other
// feature_not_supported error comes from the statement itself, which may have done work.
bool stale_statement(const PGresult* result) {
  const std::string_view state = error_state(result);
  if (state == kInvalidStatementName) return true;
  if (state != kFeatureNotSupported) return false;
  const char* function = PQresultErrorField(result, PG_DIAG_SOURCE_FUNCTION);
  return function != nullptr && std::string_view(function) == kPlanRevalidation;
}

// Every built-in type has an OID below this one (the server's FirstNormalObjectId); a type that
// an extension or a user created after the server was set up has one above.
constexpr unsigned kFirstCreatedTypeOid = 16384;
// How many looked-up types that are not text a connection remembers, so that a column of such
// a type is not looked up on every read.
constexpr std::size_t kOtherTypesRemembered = 32;

constexpr std::string_view kTypeName =
    "SELECT typname::text AS name FROM pg_type WHERE oid = $1::oid";

struct CancelDeleter {
  void operator()(PGcancel* handle) const { PQfreeCancel(handle); }
};

// The server's own message of a failed result, or libpq's text when the server sent none.
Error result_error(const PGresult* result, PGconn* connection) {
  if (const char* primary = PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY);
      primary != nullptr && PQresultErrorField(result, PG_DIAG_SQLSTATE) != nullptr) {
    return make_error(kDatabaseErrorPrefix, primary);
  }
  const char* message = PQresultErrorMessage(result);
  if (message == nullptr || *message == '\0') message = PQerrorMessage(connection);
  return make_error(kCommunicationErrorPrefix, message);
}

// libpq writes a server's refusal of a new connection as "...failed: FATAL:  <message>".
Error refusal_error(std::string_view message) {
  constexpr std::string_view kSeverity = "FATAL:  ";
  if (const auto at = message.find(kSeverity); at != std::string_view::npos) {
    return make_error(kDatabaseErrorPrefix, message.substr(at + kSeverity.size()));
  }
  return make_error(kDatabaseErrorPrefix, message);
}

bool server_answered(ConnStatusType status) {
  switch (status) {
    case CONNECTION_AWAITING_RESPONSE:
    case CONNECTION_AUTH_OK:
    case CONNECTION_SETENV:
    case CONNECTION_CHECK_WRITABLE:
    case CONNECTION_CONSUME:
    case CONNECTION_CHECK_TARGET:
    case CONNECTION_CHECK_STANDBY:
      return true;
    default:
      return false;
  }
}

bool is_failure(ExecStatusType status) {
  return status == PGRES_FATAL_ERROR || status == PGRES_BAD_RESPONSE ||
         status == PGRES_NONFATAL_ERROR || status == PGRES_PIPELINE_ABORTED;
}

}  // namespace

void Connection::Finish::operator()(pg_conn* connection) const { PQfinish(connection); }
void Connection::ClearResult::operator()(pg_result* result) const { PQclear(result); }

Connection::Connection(pg_conn* connection)
    : connection_(connection),
      created_at_(std::chrono::steady_clock::now()),
      last_used_(created_at_) {}

Connection::~Connection() = default;

std::expected<Connection, Connection::OpenFailure> Connection::open(const ConnectOptions& options,
                                                                    const SessionLimits& limits) {
  std::vector<const char*> keywords;
  std::vector<const char*> values;
  for (const auto& [keyword, value] : options.options()) {
    keywords.push_back(keyword.c_str());
    values.push_back(value.c_str());
  }
  keywords.push_back(nullptr);
  values.push_back(nullptr);

  Connection connection(PQconnectStartParams(keywords.data(), values.data(), 0));
  PGconn* raw = connection.connection_.get();
  if (raw == nullptr) {
    return std::unexpected(
        OpenFailure{make_error(kCommunicationErrorPrefix, "out of memory"), true});
  }
  PQsetNoticeProcessor(raw, &ignore_notice, nullptr);

  if (PQstatus(raw) == CONNECTION_BAD) {
    // Refused before any network step: the options themselves are at fault.
    return std::unexpected(
        OpenFailure{make_error(kConfigurationErrorPrefix, PQerrorMessage(raw)), false});
  }
  bool answered = false;
  PostgresPollingStatusType polling = PGRES_POLLING_WRITING;
  while (polling != PGRES_POLLING_OK) {
    if (polling == PGRES_POLLING_FAILED) {
      const std::string message = PQerrorMessage(raw);
      if (answered) return std::unexpected(OpenFailure{refusal_error(message), false});
      return std::unexpected(OpenFailure{make_error(kCommunicationErrorPrefix, message), true});
    }
    deadline::wait_for_socket(PQsocket(raw), polling == PGRES_POLLING_WRITING);
    polling = PQconnectPoll(raw);
    answered = answered || server_answered(PQstatus(raw));
  }

  if (PQsetnonblocking(raw, 1) != 0) {
    return std::unexpected(
        OpenFailure{make_error(kCommunicationErrorPrefix, PQerrorMessage(raw)), true});
  }
  if (PQsendQuery(raw, session_setup(limits).c_str()) == 0) {
    return std::unexpected(
        OpenFailure{make_error(kCommunicationErrorPrefix, PQerrorMessage(raw)), true});
  }
  auto setup = connection.finish_statement();
  if (!setup) return std::unexpected(OpenFailure{std::move(setup.error()), false});
  const auto row = setup->first_row();
  const auto citext = row ? row->required<std::int64_t>("citext") : Expected<std::int64_t>(0);
  if (!citext) return std::unexpected(OpenFailure{citext.error(), false});
  connection.citext_type_ = static_cast<unsigned>(*citext);
  return connection;
}

Expected<Result> Connection::execute(std::string_view sql, std::span<const Param> params) {
  refused_as_stale_ = false;
  if (interrupted_) {
    return std::unexpected(Error{"the connection was abandoned in the middle of a statement"});
  }
  std::vector<unsigned> types;
  std::vector<const char*> values;
  if (auto bound = bind(params, types, values); !bound) return std::unexpected(bound.error());
  const int count = static_cast<int>(params.size());
  catch_up_with_schema();
  const std::string key = StatementCache::key(sql, params);
  const Statement statement{key, sql, count, types.data(), values.data()};
  const std::optional<std::chrono::milliseconds> server_limit = statement_limit_on_server(sql);
  const std::string* name = statements_.find(statement.key);
  if (name == nullptr || server_limit) return run_in_pipeline(statement, server_limit);
  const bool in_transaction = PQtransactionStatus(connection_.get()) != PQTRANS_IDLE;
  if (PQsendQueryPrepared(connection_.get(), name->c_str(), count, values.data(), nullptr, nullptr,
                          0) == 0) {
    return std::unexpected(failure("could not send the statement"));
  }
  auto outcome = exchange();
  if (!outcome) return std::unexpected(std::move(outcome.error()));
  if (outcome->stale) {
    schema_changed();
    // On its own the statement ran in a transaction of its own, which its failure rolled back:
    // it runs again, freshly prepared. Inside the caller's transaction the transaction is lost,
    // and only its caller can run it again from its start.
    if (!in_transaction) return run_in_pipeline(statement, std::nullopt);
    refused_as_stale_ = true;
  }
  return statement_result(std::move(*outcome));
}

std::optional<std::chrono::milliseconds> Connection::statement_limit_on_server(
    std::string_view sql) {
  if (!may_commit_a_write(sql, PQtransactionStatus(connection_.get()))) return std::nullopt;
  // A call cut off has no time left: it is over as at its deadline.
  if (const deadline::Cutoff* cutoff = deadline::current_cutoff();
      cutoff != nullptr && cutoff->is_cut()) {
    give_up_before_sending();
  }
  const std::optional<deadline::SteadyTime> call_deadline = deadline::call_deadline();
  if (!call_deadline) return std::nullopt;
  const auto left = *call_deadline - std::chrono::steady_clock::now();
  // The session's own limit is the server's largest anyway.
  if (left > kLongestServerLimit) return std::nullopt;
  // Rounded down: the server never lets the statement run past the margin. Zero would lift it.
  const auto limit = std::chrono::floor<std::chrono::milliseconds>(left - kServerEndsEarly);
  if (limit < std::chrono::milliseconds(1)) give_up_before_sending();
  return limit;
}

void Connection::give_up_before_sending() {
  // In the time that is left: a rollback commits nothing, and a connection that cannot finish it
  // in time is abandoned as at any deadline.
  if (PQtransactionStatus(connection_.get()) != PQTRANS_IDLE) {
    static_cast<void>(execute("ROLLBACK", {}));
  }
  wait_out_the_deadline();
}

void Connection::wait_out_the_deadline() {
  // The call is answered at its deadline, not before: the wait ends there by throwing.
  if (const std::optional<deadline::SteadyTime> call_end = deadline::current()) {
    deadline::sleep_for(
        std::chrono::ceil<std::chrono::milliseconds>(*call_end - std::chrono::steady_clock::now()) +
        std::chrono::milliseconds(1));
  }
  throw deadline::Reached{};
}

Expected<Connection::Outcome> Connection::exchange() {
  if (auto sent = flush(); !sent) return std::unexpected(std::move(sent.error()));
  return read_command();
}

Expected<Result> Connection::finish_statement() {
  auto outcome = exchange();
  if (!outcome) return std::unexpected(std::move(outcome.error()));
  return statement_result(std::move(*outcome));
}

Expected<std::optional<std::string>> Connection::send_in_pipeline(const Statement& statement) {
  PGconn* raw = connection_.get();
  std::optional<std::string> new_name;
  const std::string* name = statements_.find(statement.key);
  if (name == nullptr) {
    new_name = statements_.new_name();
    name = &*new_name;
    const std::string text(statement.sql);
    if (PQsendPrepare(raw, name->c_str(), text.c_str(), statement.param_count, statement.types) ==
        0) {
      return std::unexpected(failure("could not send the statement"));
    }
  }
  if (PQsendQueryPrepared(raw, name->c_str(), statement.param_count, statement.values, nullptr,
                          nullptr, 0) == 0) {
    return std::unexpected(failure("could not send the statement"));
  }
  return new_name;
}

Expected<Connection::Outcome> Connection::read_in_pipeline(const Statement& statement,
                                                           std::optional<std::string> new_name) {
  if (new_name) {
    auto prepared = read_command();
    if (!prepared) return std::unexpected(std::move(prepared.error()));
    // Preparing can wait as well (on a lock that parsing the statement takes), so its failure
    // is judged like the statement's own; the execution that follows it fails with it.
    if (prepared->error) {
      if (auto executed = read_command(); !executed) {
        return std::unexpected(std::move(executed.error()));
      }
      return prepared;
    }
  }
  auto executed = read_command();
  if (!executed) return std::unexpected(std::move(executed.error()));
  if (new_name) statements_.insert(statement.key, std::move(*new_name));
  return executed;
}

Expected<Result> Connection::run_in_pipeline(const Statement& statement,
                                             std::optional<std::chrono::milliseconds> server_limit,
                                             bool may_run_again) {
  PGconn* raw = connection_.get();
  const bool in_transaction = PQtransactionStatus(raw) != PQTRANS_IDLE;
  if (PQenterPipelineMode(raw) == 0) return std::unexpected(failure("could not start a pipeline"));
  // Retired statements go first, under a sync of their own and only outside a transaction, so
  // that whatever happens to them cannot touch the statement or a transaction of the caller.
  std::size_t deallocations = 0;
  if (!in_transaction) {
    for (const std::string& retired : statements_.retired()) {
      const std::string deallocate = "DEALLOCATE " + retired;
      if (PQsendQueryParams(raw, deallocate.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 0) ==
          0) {
        return std::unexpected(failure("could not send the statement"));
      }
      ++deallocations;
    }
    if (deallocations > 0) {
      if (PQpipelineSync(raw) == 0) return std::unexpected(failure("could not send the statement"));
      ++syncs_unanswered_;
    }
  }
  // The call's time left goes with the statement, in the same exchange: the server ends the
  // statement by the call's deadline, however late in the call it began or reached the server.
  // Outside a transaction both run in the one transaction that the sync ends, and the limit with
  // it.
  const std::string limit_text = server_limit ? std::to_string(server_limit->count()) : "";
  const char* const limit_value = limit_text.c_str();
  const unsigned limit_type = static_cast<unsigned>(Param::int8(0).type());
  const Statement limit{kStatementLimitKey, kStatementLimit, 1, &limit_type, &limit_value};
  std::optional<std::string> limit_name;
  if (server_limit) {
    auto sent = send_in_pipeline(limit);
    if (!sent) return std::unexpected(std::move(sent.error()));
    limit_name = std::move(*sent);
  }
  auto sent = send_in_pipeline(statement);
  if (!sent) return std::unexpected(std::move(sent.error()));
  if (PQpipelineSync(raw) == 0) return std::unexpected(failure("could not send the statement"));
  ++syncs_unanswered_;
  if (auto flushed = flush(); !flushed) return std::unexpected(std::move(flushed.error()));

  if (deallocations > 0) {
    for (std::size_t i = 0; i < deallocations; ++i) {
      if (auto answer = read_command(); !answer) return std::unexpected(std::move(answer.error()));
    }
    if (auto synced = read_sync(); !synced) return std::unexpected(std::move(synced.error()));
    statements_.forget_retired();
  }
  std::optional<Outcome> limited;
  if (server_limit) {
    auto read = read_in_pipeline(limit, std::move(limit_name));
    if (!read) return std::unexpected(std::move(read.error()));
    limited = std::move(*read);
  }
  auto outcome = read_in_pipeline(statement, std::move(*sent));
  if (!outcome) return std::unexpected(std::move(outcome.error()));
  if (auto synced = read_sync(); !synced) return std::unexpected(std::move(synced.error()));
  if (PQexitPipelineMode(raw) == 0) return std::unexpected(failure("could not end a pipeline"));

  // A failed limit failed the statement after it, which never ran.
  Outcome& first = limited && limited->error ? *limited : *outcome;
  if (first.stale) {
    schema_changed();
    // As in execute(): a statement on its own runs again, once, freshly prepared, under what is
    // left of the call's time by then.
    if (!in_transaction && may_run_again) {
      return run_in_pipeline(statement, statement_limit_on_server(statement.sql), false);
    }
    if (in_transaction) refused_as_stale_ = true;
  }
  // A cancel by the limit sent with the statement is the call's deadline, whenever it came: the
  // server's timer started a moment after ours, and the server may have run behind.
  return statement_result(std::move(first), server_limit.has_value());
}

Expected<void> Connection::flush() {
  PGconn* raw = connection_.get();
  count_exchange();
  for (;;) {
    const int flushed = PQflush(raw);
    if (flushed == 0) return {};
    if (flushed < 0) return std::unexpected(failure("could not send the statement"));
    wait(true);
    if (PQconsumeInput(raw) == 0) return std::unexpected(failure("connection lost"));
  }
}

Expected<Connection::Outcome> Connection::read_command() {
  PGconn* raw = connection_.get();
  Outcome outcome;
  for (;;) {
    while (PQisBusy(raw) != 0) {
      wait(false);
      if (PQconsumeInput(raw) == 0) return std::unexpected(failure("connection lost"));
    }
    std::unique_ptr<pg_result, ClearResult> next(PQgetResult(raw));
    if (!next) break;
    record(outcome, std::move(next));
    if (PQstatus(raw) == CONNECTION_BAD) {
      if (outcome.error) return std::unexpected(std::move(*outcome.error));
      return std::unexpected(failure("connection lost"));
    }
  }
  mark_used();
  return outcome;
}

void Connection::record(Outcome& outcome, std::unique_ptr<pg_result, ClearResult> result) const {
  if (!is_failure(PQresultStatus(result.get()))) {
    outcome.last = std::move(result);
    return;
  }
  if (outcome.error) return;
  outcome.error = result_error(result.get(), connection_.get());
  outcome.cancelled = error_state(result.get()) == kQueryCanceled;
  outcome.stale = stale_statement(result.get());
}

Expected<void> Connection::read_sync() {
  PGconn* raw = connection_.get();
  while (PQisBusy(raw) != 0) {
    wait(false);
    if (PQconsumeInput(raw) == 0) return std::unexpected(failure("connection lost"));
  }
  const std::unique_ptr<pg_result, ClearResult> sync(PQgetResult(raw));
  if (!sync || PQresultStatus(sync.get()) != PGRES_PIPELINE_SYNC) {
    return std::unexpected(failure("the server's answers went out of step"));
  }
  --syncs_unanswered_;
  return {};
}

Expected<Result> Connection::statement_result(Outcome outcome, bool under_call_limit) {
  // The server cancelled the statement at the call's time: the call has timed out.
  if (outcome.cancelled && (under_call_limit || deadline_passed_for_the_server())) {
    interrupted_ = true;
    wait_out_the_deadline();
  }
  if (outcome.error) return std::unexpected(std::move(*outcome.error));
  if (PQstatus(connection_.get()) == CONNECTION_BAD) {
    return std::unexpected(failure("connection lost"));
  }
  if (outcome.last) {
    if (auto learnt = learn_column_types(outcome.last.get()); !learnt) {
      return std::unexpected(std::move(learnt.error()));
    }
  }
  return Result(outcome.last.release(), citext_type_);
}

Expected<void> Connection::learn_column_types(const pg_result* result) {
  const int columns = PQnfields(result);
  for (int column = 0; column < columns; ++column) {
    const unsigned type = PQftype(result, column);
    if (type < kFirstCreatedTypeOid || type == citext_type_ ||
        std::ranges::find(other_types_, type) != other_types_.end()) {
      continue;
    }
    const Param oid = Param::int8(type);
    auto named = execute(kTypeName, std::span(&oid, 1));
    if (!named) {
      // The failed lookup took the caller's transaction down with it: the statement cannot be
      // reported as done when nothing of it will ever commit. A lookup refused as stale leaves
      // the transaction fit to run again from its start, as a stale statement of its own would.
      if (PQtransactionStatus(connection_.get()) == PQTRANS_INERROR) {
        return std::unexpected(std::move(named.error()));
      }
      // Outside a transaction a type that cannot be looked up stays unknown: a read of its
      // column is refused, naming the type by its number.
      continue;
    }
    const auto row = named->first_row();
    if (row && row->required<std::string>("name") == "citext") {
      citext_type_ = type;
      continue;
    }
    if (other_types_.size() == kOtherTypesRemembered) other_types_.clear();
    other_types_.push_back(type);
  }
  return {};
}

void Connection::share_schema_changes(std::shared_ptr<std::atomic<std::uint64_t>> changes) {
  schema_changes_ = std::move(changes);
  if (schema_changes_) schema_changes_seen_ = schema_changes_->load(std::memory_order_acquire);
}

void Connection::schema_changed() {
  statements_.retire_all();
  if (schema_changes_) {
    schema_changes_seen_ = schema_changes_->fetch_add(1, std::memory_order_acq_rel) + 1;
  }
}

void Connection::catch_up_with_schema() {
  if (!schema_changes_) return;
  const std::uint64_t changes = schema_changes_->load(std::memory_order_acquire);
  if (changes == schema_changes_seen_) return;
  statements_.retire_all();
  schema_changes_seen_ = changes;
}

void Connection::wait(bool for_write) {
  try {
    deadline::wait_for_socket(PQsocket(connection_.get()), for_write);
  } catch (const deadline::Reached&) {
    interrupted_ = true;
    throw;
  }
}

bool Connection::ping() {
  if (PQsendQuery(connection_.get(), "") == 0) return false;
  return finish_statement().has_value();
}

void Connection::count_exchanges_in(std::shared_ptr<std::atomic<std::uint64_t>> total) {
  exchange_total_ = std::move(total);
  if (exchange_total_) exchange_total_->fetch_add(exchanges_, std::memory_order_relaxed);
}

void Connection::count_exchange() {
  ++exchanges_;
  if (exchange_total_) exchange_total_->fetch_add(1, std::memory_order_relaxed);
}

bool Connection::reusable() const {
  PGconn* raw = connection_.get();
  return !interrupted_ && PQstatus(raw) == CONNECTION_OK &&
         PQtransactionStatus(raw) == PQTRANS_IDLE && PQpipelineStatus(raw) == PQ_PIPELINE_OFF;
}

bool Connection::cancel(std::chrono::milliseconds limit) {
  std::unique_ptr<PGcancel, CancelDeleter> handle(PQgetCancel(connection_.get()));
  if (!handle) return false;
  struct Sent {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;  // guarded by mutex, as is taken
    bool taken = false;
  };
  try {
    const auto sent = std::make_shared<Sent>();
    std::thread([sent, handle = std::move(handle)] {
      char reason[256];
      const bool taken = PQcancel(handle.get(), reason, sizeof reason) != 0;
      {
        const std::lock_guard lock(sent->mutex);
        sent->finished = true;
        sent->taken = taken;
      }
      sent->done.notify_all();
    }).detach();
    std::unique_lock lock(sent->mutex);
    return sent->done.wait_for(lock, limit, [&] { return sent->finished; }) && sent->taken;
  } catch (const std::bad_alloc&) {
    return false;  // the server's statement limit ends the statement
  } catch (const std::system_error&) {
    return false;
  }
}

bool Connection::send_what_is_owed() {
  PGconn* raw = connection_.get();
  for (;;) {
    const int flushed = PQflush(raw);
    if (flushed < 0) return false;
    if (flushed == 0) return true;
    deadline::wait_for_socket(PQsocket(raw), true);
    if (PQconsumeInput(raw) == 0) return false;
  }
}

Connection::Settling Connection::settle() {
  PGconn* raw = connection_.get();
  try {
    if (!send_what_is_owed()) return Settling::broken;
    for (;;) {
      while (PQisBusy(raw) != 0) {
        deadline::wait_for_socket(PQsocket(raw), false);
        if (PQconsumeInput(raw) == 0) return Settling::broken;
      }
      const std::unique_ptr<pg_result, ClearResult> next(PQgetResult(raw));
      if (PQstatus(raw) == CONNECTION_BAD) return Settling::broken;
      if (next) {
        if (PQresultStatus(next.get()) == PGRES_PIPELINE_SYNC) --syncs_unanswered_;
        continue;
      }
      // Between the commands of a pipeline there is no result either: only the answer to its
      // last sync ends it.
      if (PQpipelineStatus(raw) == PQ_PIPELINE_OFF || syncs_unanswered_ == 0) return Settling::done;
    }
  } catch (const deadline::Reached&) {
    return Settling::still_owed;
  }
}

Expected<void> Connection::bind(std::span<const Param> params, std::vector<unsigned>& types,
                                std::vector<const char*>& values) {
  types.reserve(params.size());
  values.reserve(params.size());
  for (std::size_t i = 0; i < params.size(); ++i) {
    const auto& value = params[i].value();
    if (value && value->find('\0') != std::string::npos) {
      return std::unexpected(Error{"parameter $" + std::to_string(i + 1) +
                                   " holds a NUL byte, which PostgreSQL cannot store in text"});
    }
    types.push_back(static_cast<unsigned>(params[i].type()));
    values.push_back(value ? value->c_str() : nullptr);
  }
  return {};
}

Expected<void> Connection::send(std::string_view sql, std::span<const Param> params) {
  refused_as_stale_ = false;
  if (interrupted_) {
    return std::unexpected(Error{"the connection was abandoned in the middle of a statement"});
  }
  if (sent_) return std::unexpected(Error{"the answer to a statement sent is still awaited"});
  // A statement that can commit a write carries the call's limit to the server (execute()), and
  // one inside a transaction is the caller's to run again: neither is left unawaited.
  if (PQtransactionStatus(connection_.get()) != PQTRANS_IDLE || !reads_only(sql)) {
    return std::unexpected(
        Error{"only a statement that reads, outside a transaction, is sent without waiting"});
  }
  Sent sent;
  sent.params.assign(params.begin(), params.end());
  std::vector<unsigned> types;
  std::vector<const char*> values;
  if (auto bound = bind(sent.params, types, values); !bound) return bound;
  catch_up_with_schema();
  sent.key = StatementCache::key(sql, params);
  sent.sql = sql;
  return send_statement(std::move(sent), types, values);
}

Expected<void> Connection::send_statement(Sent sent, const std::vector<unsigned>& types,
                                          const std::vector<const char*>& values) {
  PGconn* raw = connection_.get();
  // Whatever fails once the pipeline holds commands leaves the connection in no known state.
  const auto broken = [&](std::string_view what) {
    interrupted_ = true;
    return std::unexpected(failure(what));
  };
  if (PQenterPipelineMode(raw) == 0) return std::unexpected(failure("could not start a pipeline"));
  // As in run_in_pipeline(): retired statements first, under a sync of their own.
  for (const std::string& retired : statements_.retired()) {
    const std::string deallocate = "DEALLOCATE " + retired;
    if (PQsendQueryParams(raw, deallocate.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 0) == 0) {
      return broken("could not send the statement");
    }
    sent.owed.push_back(Answer::kDeallocation);
  }
  if (!sent.owed.empty()) {
    if (PQpipelineSync(raw) == 0) return broken("could not send the statement");
    ++syncs_unanswered_;
    sent.owed.push_back(Answer::kDeallocationSync);
  }
  const Statement statement{sent.key, sent.sql, static_cast<int>(sent.params.size()), types.data(),
                            values.data()};
  auto queued = send_in_pipeline(statement);
  if (!queued) return broken("could not send the statement");
  sent.new_name = std::move(*queued);
  if (sent.new_name) sent.owed.push_back(Answer::kPreparation);
  sent.owed.push_back(Answer::kExecution);
  if (PQpipelineSync(raw) == 0) return broken("could not send the statement");
  ++syncs_unanswered_;
  sent.owed.push_back(Answer::kSync);
  // Awaited from here on, so that a deadline in the flush leaves it to be settled.
  sent_ = std::move(sent);
  return flush();
}

int Connection::socket() const { return PQsocket(connection_.get()); }

bool Connection::prepared(std::string_view sql, std::span<const Param> params) const {
  return statements_.contains(StatementCache::key(sql, params));
}

Expected<bool> Connection::read_sent(bool waiting) {
  PGconn* raw = connection_.get();
  Sent& sent = *sent_;
  if (PQconsumeInput(raw) == 0) return std::unexpected(failure("connection lost"));
  while (!sent.owed.empty()) {
    if (PQisBusy(raw) != 0) {
      if (!waiting) return false;
      deadline::wait_for_socket(PQsocket(raw), false);
      if (PQconsumeInput(raw) == 0) return std::unexpected(failure("connection lost"));
      continue;
    }
    std::unique_ptr<pg_result, ClearResult> next(PQgetResult(raw));
    const Answer owed = sent.owed.front();
    if (owed == Answer::kSync || owed == Answer::kDeallocationSync) {
      if (!next || PQresultStatus(next.get()) != PGRES_PIPELINE_SYNC) {
        return std::unexpected(failure("the server's answers went out of step"));
      }
      --syncs_unanswered_;
      if (owed == Answer::kDeallocationSync) statements_.forget_retired();
      sent.owed.pop_front();
      continue;
    }
    if (next) {
      record(sent.reading, std::move(next));
      if (PQstatus(raw) == CONNECTION_BAD) return std::unexpected(failure("connection lost"));
      continue;
    }
    // The command's answer is over.
    mark_used();
    if (owed == Answer::kPreparation) sent.preparation = std::move(sent.reading);
    if (owed == Answer::kExecution) sent.execution = std::move(sent.reading);
    sent.reading = Outcome{};
    sent.owed.pop_front();
  }
  return true;
}

Expected<Connection::Outcome> Connection::finish_sent() {
  Sent sent = std::move(*sent_);
  sent_.reset();
  if (PQexitPipelineMode(connection_.get()) == 0) {
    interrupted_ = true;
    return std::unexpected(failure("could not end a pipeline"));
  }
  if (sent.new_name && !(sent.preparation && sent.preparation->error)) {
    statements_.insert(sent.key, std::move(*sent.new_name));
  }
  // A failed preparation failed the execution after it, which never ran.
  return sent.preparation && sent.preparation->error ? std::move(*sent.preparation)
                                                     : std::move(sent.execution);
}

std::optional<Expected<Result>> Connection::collect() {
  if (!sent_) return Expected<Result>(std::unexpected(Error{"no statement was sent"}));
  auto complete = read_sent(false);
  if (!complete) {
    interrupted_ = true;
    sent_.reset();
    return Expected<Result>(std::unexpected(std::move(complete.error())));
  }
  if (!*complete) return std::nullopt;
  const bool may_run_again = sent_->may_run_again;
  std::string key = sent_->key;
  std::string sql = sent_->sql;
  std::vector<Param> params = sent_->params;
  auto outcome = finish_sent();
  if (!outcome) return Expected<Result>(std::unexpected(std::move(outcome.error())));
  if (outcome->stale) {
    schema_changed();
    // As in execute(): the statement ran on its own, so it runs again, once, freshly prepared.
    if (may_run_again) {
      Sent again{.key = std::move(key),
                 .sql = std::move(sql),
                 .params = std::move(params),
                 .may_run_again = false};
      std::vector<unsigned> types;
      std::vector<const char*> values;
      if (auto bound = bind(again.params, types, values); !bound) {
        return Expected<Result>(std::unexpected(std::move(bound.error())));
      }
      if (auto sent = send_statement(std::move(again), types, values); !sent) {
        return Expected<Result>(std::unexpected(std::move(sent.error())));
      }
      return std::nullopt;
    }
  }
  return statement_result(std::move(*outcome));
}

Connection::Settling Connection::settle_sent() {
  if (!sent_) return Settling::done;
  try {
    if (!send_what_is_owed()) return Settling::broken;
    const auto complete = read_sent(true);
    if (!complete) return Settling::broken;
  } catch (const deadline::Reached&) {
    return Settling::still_owed;
  }
  if (!finish_sent()) return Settling::broken;
  // The statement given up on is over, and nothing else was sent: the connection is idle.
  interrupted_ = false;
  return Settling::done;
}

Error Connection::failure(std::string_view fallback) const {
  const char* message = PQerrorMessage(connection_.get());
  return make_error(kCommunicationErrorPrefix,
                    message != nullptr && *message != '\0' ? std::string_view(message) : fallback);
}

}  // namespace pg
