#pragma once
// The PostgreSQL back end, built from the database URL at start.

#include <expected>
#include <memory>
#include <string_view>

#include "mcp/startup_error.hpp"

namespace services {
struct AppState;
}

namespace mcp {

// Reads DATABASE_MAX_CONNECTIONS (0 is refused), connects and builds the repositories over one
// connection pool. Failure texts never contain the URL.
std::expected<std::shared_ptr<services::AppState>, StartupError> postgres_backend(
    std::string_view url);

}  // namespace mcp
