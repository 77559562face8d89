#include "pg/transaction.hpp"

#include "deadline/deadline.hpp"

namespace pg {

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
  // state), so a rollback that fails or meets the deadline needs no further care here.
  try {
    static_cast<void>(connection_.execute("ROLLBACK"));
  } catch (const deadline::Reached&) {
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
