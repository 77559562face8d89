#include "mcp/postgres_backend.hpp"

#include <cstdint>

#include "mcp/environment.hpp"

namespace mcp {

std::expected<std::shared_ptr<services::AppState>, StartupError> postgres_backend(
    std::string_view /*url*/) {
  const std::uint32_t max_connections = read_max_connections();
  if (max_connections == 0) {
    return std::unexpected(
        StartupError{"DATABASE_MAX_CONNECTIONS must be at least 1: a connection pool needs "
                     "room for one connection"});
  }
  return std::unexpected(
      StartupError{"the PostgreSQL back end is not available yet; leave "
                   "MARKETPLACE_MCP_DATABASE_URL unset to use the in-memory back end"});
}

}  // namespace mcp
