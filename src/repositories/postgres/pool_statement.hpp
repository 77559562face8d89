#pragma once
// One statement run on its own pooled connection, outside any explicit transaction: the shape
// of every single read and single update of the PostgreSQL stores; and a transaction begun on
// its own pooled connection, for the stores' multi-statement writes.

#include <initializer_list>
#include <span>
#include <string_view>

#include "pg/error.hpp"
#include "pg/param.hpp"
#include "pg/pool.hpp"
#include "pg/result.hpp"
#include "pg/transaction.hpp"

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

}  // namespace repositories
