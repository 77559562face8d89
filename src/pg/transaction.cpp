#include "pg/transaction.hpp"

#include <unistd.h>

#include <array>
#include <cstddef>
#include <exception>
#include <string_view>

#include "deadline/deadline.hpp"

namespace pg {
namespace {

// One line on standard error, written at once so that it never mixes with another thread's,
// and built without allocating: the exception may be that memory ran out.
void report_lost_rollback(std::string_view reason) noexcept {
  std::array<char, 512> line;
  std::size_t size = 0;
  for (const std::string_view part :
       {std::string_view("[pg] transaction rollback failed: "), reason}) {
    for (const char c : part) {
      if (size + 1 == line.size()) break;
      line[size++] = c == '\n' || c == '\r' ? ' ' : c;
    }
  }
  line[size++] = '\n';
  static_cast<void>(!::write(STDERR_FILENO, line.data(), size));
}

}  // namespace

Expected<Transaction> Transaction::begin(PooledConnection connection) {
  auto begun = connection.execute("BEGIN ISOLATION LEVEL READ COMMITTED");
  if (!begun) return std::unexpected(std::move(begun.error()));
  return Transaction(std::move(connection));
}

Transaction::Transaction(Transaction&& other) noexcept
    : connection_(std::move(other.connection_)), open_(other.open_) {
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
  return connection_.execute(sql, params);
}

Expected<void> Transaction::commit() {
  open_ = false;
  auto committed = connection_.execute("COMMIT");
  if (!committed) return std::unexpected(std::move(committed.error()));
  return {};
}

}  // namespace pg
