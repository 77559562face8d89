// The marketplace sidecar: configured from the environment, serving MCP on standard input and
// output.

#include <cstdio>
#include <cstdlib>

#include "mcp/startup.hpp"
#include "text/stderr_line.hpp"

int main() {
  const std::expected<void, mcp::StartupError> outcome = mcp::run();
  if (!outcome) text::write_stderr_line({outcome.error().message});
  std::fflush(nullptr);
  // Calls still running when serving ended are abandoned unanswered: exit without waiting for
  // them or running static destructors under them.
  std::_Exit(outcome ? EXIT_SUCCESS : EXIT_FAILURE);
}
