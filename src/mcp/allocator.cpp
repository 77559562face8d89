#include "mcp/allocator.hpp"

#include <malloc.h>

#include <cstddef>
#include <cstdlib>
#include <mutex>

namespace mcp {
namespace {

constexpr int kTrimThreshold = 4 << 20;
// glibc's own default, set so that it can be put back after a give-back.
constexpr int kTopPad = 128 << 10;
// glibc looks at an arena's free end, to give it back, only as a block of this size or more is
// freed in it; smaller blocks are reused where they lie.
constexpr std::size_t kLargeBlock = std::size_t{64} << 10;

// The calling thread made a large block since it last gave back the end of its arena.
thread_local bool t_owes_memory = false;

// Give-backs take turns. The thresholds they lower are process-wide; and under a sanitizer, whose
// allocator stands in for glibc's, the first malloc_trim sets up glibc's unused arenas after it
// has marked them set up, so that a second one at the same moment reads them half made.
std::mutex& give_back_turn() {
  static std::mutex turn;
  return turn;
}

}  // namespace

void configure_allocator() {
#if defined(__GLIBC__)
  // glibc raises its thresholds for mapping a block on its own and for giving back an arena's
  // free end each time it unmaps a large block; after a backlog of large answers, the workers'
  // arenas would then keep tens of megabytes for good. Fixed thresholds keep both where they fit
  // the sidecar: answers and the output's buffers, up to its 8 MiB bound and beyond, come from the
  // arenas and are reused, not mapped afresh at every growth (which cost large answers five times
  // the processor time), and an arena gives back its free end beyond 4 MiB. What stays free inside
  // the arenas, and their free ends, go back when the output drains after a backlog.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, kTrimThreshold);
  mallopt(M_TOP_PAD, kTopPad);
#endif
}

void give_back_free_memory() {
#if defined(__GLIBC__)
  // What the workers freed stays in their arenas, which on their own give back only their free
  // ends beyond the trim threshold; malloc_trim gives back the free pages inside every arena.
  const std::lock_guard guard(give_back_turn());
  malloc_trim(0);
#endif
}

void give_back_thread_memory() {
  t_owes_memory = false;
#if defined(__GLIBC__)
  // malloc_trim shortens the main arena alone; each other arena, one per worker that ever ran at
  // once, kept up to the trim threshold at its end: 30 to 45 MB with 50 database connections.
  // An arena gives back its end only as a block of 64 KiB or more is freed in it, and then keeps
  // the trim threshold and the top pad: both are lowered for the moment that this thread frees
  // such a block, in its own arena. They are process-wide, so one thread at a time lowers them;
  // another thread that frees a large block meanwhile only gives back its end too.
  const std::lock_guard guard(give_back_turn());
  mallopt(M_TRIM_THRESHOLD, 0);
  mallopt(M_TOP_PAD, 0);
  void* volatile block = std::malloc(2 * kLargeBlock);  // volatile: the pair must not be left out
  std::free(block);
  mallopt(M_TOP_PAD, kTopPad);
  mallopt(M_TRIM_THRESHOLD, kTrimThreshold);
#endif
}

void note_thread_block(std::size_t bytes) {
  if (bytes >= kLargeBlock) t_owes_memory = true;
}

bool thread_owes_memory() { return t_owes_memory; }

}  // namespace mcp
