#pragma once
// A transaction at READ COMMITTED on one pooled connection: rolled back unless committed. If
// the rollback cannot run (the deadline passed, the connection broke, it threw), the connection
// is discarded instead, which ends the transaction on the server just the same; no exception
// leaves the destructor, and one that is not the deadline's is written to standard error.
// A transaction lost to a stale statement leaves its connection fit for the pool.

#include <initializer_list>
#include <span>
#include <string_view>

#include "pg/error.hpp"
#include "pg/param.hpp"
#include "pg/pool.hpp"
#include "pg/result.hpp"

namespace pg {

class Transaction {
 public:
  // Sends BEGIN ISOLATION LEVEL READ COMMITTED on the connection, which the transaction keeps
  // until it ends.
  [[nodiscard]] static Expected<Transaction> begin(PooledConnection connection);

  Transaction(Transaction&& other) noexcept;
  Transaction& operator=(Transaction&&) = delete;
  ~Transaction();

  [[nodiscard]] Expected<Result> execute(std::string_view sql, std::span<const Param> params);
  [[nodiscard]] Expected<Result> execute(std::string_view sql,
                                         std::initializer_list<Param> params = {}) {
    return execute(sql, std::span<const Param>(params.begin(), params.size()));
  }

  // Ends the transaction; on failure it is over too (the server rolled it back).
  [[nodiscard]] Expected<void> commit();

  // A statement failed because a schema change made it stale: nothing of it ran, the
  // transaction is lost, and a new one that runs the same statements prepares them again.
  bool lost_to_stale_statement() const { return lost_to_stale_statement_; }

 private:
  explicit Transaction(PooledConnection connection) : connection_(std::move(connection)) {}

  PooledConnection connection_;
  bool open_ = true;
  bool lost_to_stale_statement_ = false;
};

}  // namespace pg
