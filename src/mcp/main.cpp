// The marketplace sidecar: configured from the environment, serving MCP on standard input and
// output.

#include <cstdio>
#include <cstdlib>

#include "mcp/allocator.hpp"
#include "mcp/startup.hpp"
#include "text/stderr_line.hpp"

// Present only in builds with LeakSanitizer, which checks for leaks at exit() and not at _Exit.
extern "C" [[gnu::weak]] void __lsan_do_leak_check();

int main() {
  mcp::configure_allocator();
  const std::expected<void, mcp::StartupError> outcome = mcp::run();
  if (!outcome) text::write_stderr_line({outcome.error().message});
  std::fflush(nullptr);
  if (__lsan_do_leak_check != nullptr) __lsan_do_leak_check();
  // Calls still running when serving ended are abandoned unanswered: exit without waiting for
  // them or running static destructors under them.
  std::_Exit(outcome ? EXIT_SUCCESS : EXIT_FAILURE);
}
