#pragma once
// The PostgreSQL back end, built from the database URL at start.

#include <cstdint>
#include <expected>
#include <memory>
#include <string_view>

#include "mcp/startup_error.hpp"

namespace pg {
class Pool;
}
namespace services {
struct AppState;
}

namespace mcp {

// Reads DATABASE_MAX_CONNECTIONS (0 is refused), opens a pool of at most that many connections
// (sessions named marketplace-mcp unless the URL names them, limited on the server to the tool
// timeout per statement and per pause inside a transaction, the latter at least a second),
// waits for its first connection (up to the pool's 30-second acquire time-out) and builds the
// PostgreSQL repositories over that one pool, with a new in-memory idempotency store. Runs no
// statement of its own. Failure texts are one line and never contain the URL or its password:
// "error with configuration: ..." for a URL libpq refuses, "pool timed out while waiting for
// an open connection" for a server that cannot be reached, "error returned from database: ..."
// for one that refuses the connection.
struct PostgresBackend {
  std::shared_ptr<services::AppState> app;
  // The pool's size: serving must be able to run at least this many calls at once.
  std::uint32_t max_connections = 0;
};

[[nodiscard]] std::expected<PostgresBackend, StartupError> postgres_backend(std::string_view url);

// The PostgreSQL repositories over `pool`, with a new in-memory idempotency store.
services::AppState postgres_app_state(const std::shared_ptr<pg::Pool>& pool);

}  // namespace mcp
