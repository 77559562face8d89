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
  // glibc raises the size from which it maps a block of its own each time such a block is freed,
  // and the threshold for giving back the free top of a thread's arena with it. After one backlog
  // of large answers, the next ones would come from the workers' arenas, and what they freed would
  // stay there for good: malloc_trim does not give back an arena's top either. At glibc's starting
  // value for good, a large answer or buffer has a mapping of its own that goes back when freed.
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
  const std::expected<void, mcp::StartupError> outcome = mcp::run();
  if (!outcome) text::write_stderr_line({outcome.error().message});
  std::fflush(nullptr);
  if (__lsan_do_leak_check != nullptr) __lsan_do_leak_check();
  // Calls still running when serving ended are abandoned unanswered: exit without waiting for
  // them or running static destructors under them.
  std::_Exit(outcome ? EXIT_SUCCESS : EXIT_FAILURE);
}
