#include "pg/transaction.hpp"

#include <exception>

#include "deadline/deadline.hpp"
#include "pg/error.hpp"
#include "text/stderr_line.hpp"

namespace pg {
namespace {

void report_lost_rollback(std::string_view reason) noexcept {
  text::write_stderr_line({"[pg] transaction rollback failed: ", reason});
}

}  // namespace

Expected<Transaction> Transaction::begin(PooledConnection connection) {
  auto begun = connection.execute("BEGIN ISOLATION LEVEL READ COMMITTED");
  if (!begun) return std::unexpected(std::move(begun.error()));
  return Transaction(std::move(connection));
}

Transaction::Transaction(Transaction&& other) noexcept
    : connection_(std::move(other.connection_)),
      open_(other.open_),
      lost_to_stale_statement_(other.lost_to_stale_statement_) {
  other.open_ = false;
}

Transaction::~Transaction() {
  if (!open_) return;
  // A connection left inside the transaction is never pooled again (the pool checks its
  // state), so a rollback that fails, meets the deadline or throws needs no further care here
  // than keeping the exception out of the destructor.
  try {
    static_cast<void>(connection_.execute("ROLLBACK"));
  } catch (const deadline::Reached&) {
    // The call has timed out, which its caller reports.
  } catch (const std::exception& failure) {
    report_lost_rollback(failure.what());
  } catch (...) {
    report_lost_rollback("an exception of unknown type");
  }
}

Expected<Result> Transaction::execute(std::string_view sql, std::span<const Param> params) {
  auto result = connection_.execute(sql, params);
  if (!result && connection_.refused_as_stale()) lost_to_stale_statement_ = true;
  return result;
}

Expected<void> Transaction::commit() {
  open_ = false;
  auto committed = connection_.execute("COMMIT");
  if (!committed) return std::unexpected(std::move(committed.error()));
  // The server answers COMMIT in a transaction that a failed statement aborted with a ROLLBACK
  // and no error: nothing was written, and the caller must not hear otherwise.
  if (committed->command_tag() != "COMMIT") {
    return std::unexpected(
        make_error(kDatabaseErrorPrefix, "the transaction was rolled back instead of committed"));
  }
  return {};
}

}  // namespace pg
