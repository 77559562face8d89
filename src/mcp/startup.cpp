#include "mcp/startup.hpp"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "mcp/claims_loader.hpp"
#include "mcp/environment.hpp"
#include "mcp/handler.hpp"
#include "mcp/postgres_backend.hpp"
#include "mcp/tools.hpp"
#include "services/app_state.hpp"

namespace mcp {
namespace {

// How long the exit waits, in all, for the calls still running to end, for the server to end the
// statements they and earlier timed-out calls abandoned, and for the releases of listings reserved
// by calls that timed out.
constexpr std::chrono::seconds kReleasesBeforeExit{5};

}  // namespace

std::expected<void, StartupError> run() {
  // Without this a client that stops reading would end the process by a signal instead of
  // letting the write report the broken pipe.
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  if (sigaction(SIGPIPE, &ignore, nullptr) != 0) {
    return std::unexpected(StartupError{std::error_code(errno, std::generic_category()).message()});
  }
  return run_server();
}

std::expected<void, StartupError> run_server() {
  std::expected<services::Claims, StartupError> claims = load_claims();
  if (!claims) return std::unexpected(std::move(claims.error()));
  const std::optional<std::string> url = non_empty_env(env_text("MARKETPLACE_MCP_DATABASE_URL"));
  if (!url) {
    return serve_with_backend(std::move(*claims),
                              std::make_shared<services::AppState>(services::in_memory_backend()));
  }
  auto backend = postgres_backend(*url);
  if (!backend) return std::unexpected(std::move(backend.error()));
  // A call waiting for a connection or on the database holds a worker: as many calls as there
  // are connections may wait, and the processors still have a worker each beside them.
  ServeOptions options;
  options.max_workers = processors_available() + backend->max_connections;
  return serve_with_backend(std::move(*claims), std::move(backend->app), options);
}

std::expected<void, StartupError> serve_with_backend(services::Claims claims,
                                                     std::shared_ptr<services::AppState> app,
                                                     ServeOptions options) {
  const std::shared_ptr<repositories::LeaseReleaser> releaser = app->lease_releaser;
  ToolRegistry registry = build_tool_registry();
  const ToolTimeout tool_timeout = read_tool_timeout();
  auto handler = std::make_shared<const McpSidecarServer>(std::move(claims), tool_timeout,
                                                          std::move(registry), std::move(app));
  // The stores may hold millions of records, and freeing them would only delay the exit that
  // follows serving: the handler stays, reachable, until the process ends.
  static std::shared_ptr<const McpSidecarServer> kept_until_exit;
  kept_until_exit = handler;
  std::expected<RunningService, HandshakeError> service =
      serve(std::move(handler), Transport{STDIN_FILENO, STDOUT_FILENO}, options);
  if (!service) return std::unexpected(StartupError{std::move(service.error().message)});
  // Whatever ended serving (the end of input, an undecodable line) is a normal end.
  const std::expected<ServeEnd, ServeFailure> ended = service->wait();
  // Calls still running are timed out at once: they cancel their statements and hand what they
  // reserved to the releaser, as at their deadline. Within the one bound the exit waits until the
  // server has ended every abandoned statement (its cancel answered), so that none of them lands
  // after the exit, then until a listing that a timed-out call reserved is freed, as far as the
  // database lets it; one still blocked then stays reserved, as after a crash.
  const auto exit_by = std::chrono::steady_clock::now() + kReleasesBeforeExit;
  kept_until_exit->calls_cutoff().cut();
  static_cast<void>(kept_until_exit->calls_cutoff().wait_for_calls(exit_by));
  if (releaser) static_cast<void>(releaser->finish(exit_by));
  if (!ended) return std::unexpected(StartupError{ended.error().message});
  return {};
}

}  // namespace mcp
