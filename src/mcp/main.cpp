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
  // glibc raises its thresholds for mapping a block on its own and for giving back an arena's
  // free end each time it unmaps a large block; after a backlog of large answers, the workers'
  // arenas would then keep tens of megabytes for good. Fixed thresholds keep both where they fit
  // the sidecar: answers and the output's buffers, up to its 8 MiB bound and beyond, come from the
  // arenas and are reused, not mapped afresh at every growth (which cost large answers five times
  // the processor time), and an arena gives back its free end beyond 4 MiB. What stays free inside
  // the arenas goes back when the output drains (output_channel.cpp).
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 4 << 20);
  const std::expected<void, mcp::StartupError> outcome = mcp::run();
  if (!outcome) text::write_stderr_line({outcome.error().message});
  std::fflush(nullptr);
  if (__lsan_do_leak_check != nullptr) __lsan_do_leak_check();
  // Calls still running when serving ended are abandoned unanswered: exit without waiting for
  // them or running static destructors under them.
  std::_Exit(outcome ? EXIT_SUCCESS : EXIT_FAILURE);
}
