// The marketplace sidecar: configured from the environment, serving MCP on standard input and
// output.

#include <malloc.h>

#include <cstdio>
#include <cstdlib>

#include "mcp/startup.hpp"
#include "text/stderr_line.hpp"

// Present only in builds with LeakSanitizer, which checks for leaks at exit() and not at _Exit.
extern "C" [[gnu::weak]] void __lsan_do_leak_check();

int main() {
  // glibc maps a block of 128 KiB or more on its own and gives back the free end of a worker's
  // arena beyond 128 KiB, but it raises both thresholds each time such a mapping is freed. After a
  // backlog of large answers, what the workers freed would then stay in their arenas for good
  // (malloc_trim does not give back an arena's end either). Setting the threshold for mapping
  // keeps both at their starting values.
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
  const std::expected<void, mcp::StartupError> outcome = mcp::run();
  if (!outcome) text::write_stderr_line({outcome.error().message});
  std::fflush(nullptr);
  if (__lsan_do_leak_check != nullptr) __lsan_do_leak_check();
  // Calls still running when serving ended are abandoned unanswered: exit without waiting for
  // them or running static destructors under them.
  std::_Exit(outcome ? EXIT_SUCCESS : EXIT_FAILURE);
}
