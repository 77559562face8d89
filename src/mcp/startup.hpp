#pragma once
// The life of the sidecar process from its entry to the end of serving. Every failure is a
// StartupError (exit status 1 after its text on standard error); the end of serving, whatever
// ended it, is success (exit status 0).

#include <expected>
#include <memory>

#include "mcp/server.hpp"
#include "mcp/startup_error.hpp"
#include "services/app_state.hpp"
#include "services/claims.hpp"

namespace mcp {

// Prepares the process (a write to a closed pipe fails instead of ending it) and runs
// run_server.
[[nodiscard]] std::expected<void, StartupError> run();

// Loads the claims, chooses the back end from MARKETPLACE_MCP_DATABASE_URL and serves.
[[nodiscard]] std::expected<void, StartupError> run_server();

// Builds the tool registry and the handler, reads the tool timeout, and serves MCP on standard
// input and output until serving ends.
[[nodiscard]] std::expected<void, StartupError> serve_with_backend(
    services::Claims claims, std::shared_ptr<services::AppState> app, ServeOptions options = {});

}  // namespace mcp
