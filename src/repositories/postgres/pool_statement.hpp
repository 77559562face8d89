#pragma once
// One statement run on its own pooled connection, outside any explicit transaction: the shape
// of every single read and single update of the PostgreSQL stores; and a transaction on its own
// pooled connection, for the stores' multi-statement writes.

#include <initializer_list>
#include <span>
#include <string_view>
#include <type_traits>

#include "pg/error.hpp"
#include "pg/param.hpp"
#include "pg/pool.hpp"
#include "pg/result.hpp"
#include "pg/transaction.hpp"
#include "repositories/postgres/storage_error.hpp"

namespace repositories {

// Takes a connection, runs the statement and gives the connection back. Fails with the
// database layer's error; throws deadline::Reached at the call's deadline.
[[nodiscard]] pg::Expected<pg::Result> execute_on_pool(pg::Pool& pool, std::string_view sql,
                                                       std::span<const pg::Param> params);
[[nodiscard]] inline pg::Expected<pg::Result> execute_on_pool(
    pg::Pool& pool, std::string_view sql, std::initializer_list<pg::Param> params) {
  return execute_on_pool(pool, sql, std::span<const pg::Param>(params.begin(), params.size()));
}

// Takes a connection and begins a transaction on it, which keeps the connection until it ends.
// Fails with the database layer's error.
[[nodiscard]] pg::Expected<pg::Transaction> begin_on_pool(pg::Pool& pool);

// Runs `body` (a RepositoryResult from a pg::Transaction&) in a transaction of its own, which
// `body` commits; one it leaves open is rolled back. A run lost to a statement that a schema change
// made stale is rolled back and `body` runs once more from its start, in a new transaction whose
// statements are prepared again, so that a migration fails no call. `body` must therefore leave
// nothing changed outside the database when it fails: what it builds, draws or records lives in its
// own run.
template <class Body, class Outcome = std::invoke_result_t<Body&, pg::Transaction&>>
[[nodiscard]] Outcome run_transaction(pg::Pool& pool, Body body) {
  for (int run = 1;; ++run) {
    auto transaction = begin_on_pool(pool);
    if (!transaction) return std::unexpected(storage_error(transaction.error()));
    Outcome outcome = body(*transaction);
    if (outcome || run == 2 || !transaction->lost_to_stale_statement()) return outcome;
  }
}

}  // namespace repositories
