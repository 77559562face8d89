/*
 * Joins taking a connection from the pool with the work done on it; when none can be had, the
 * pool's error is returned and no SQL is sent.
 */
#include "repositories/postgres/pool_statement.hpp"

#include <utility>

namespace repositories {

pg::Expected<pg::Result> execute_on_pool(pg::Pool& pool, std::string_view sql,
                                         std::span<const pg::Param> params) {
  auto connection = pool.acquire();
  if (!connection) return std::unexpected(std::move(connection.error()));
  return connection->execute(sql, params);
}

pg::Expected<pg::Transaction> begin_on_pool(pg::Pool& pool) {
  auto connection = pool.acquire();
  if (!connection) return std::unexpected(std::move(connection.error()));
  // Moved into the transaction, so that the end of this function does not give the connection
  // back.
  return pg::Transaction::begin(std::move(*connection));
}

}  // namespace repositories
