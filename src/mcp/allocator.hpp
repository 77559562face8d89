#pragma once
// The allocator's settings for the sidecar, and the ways it gives free memory back to the system
// once a backlog is over. Without effect where the C library is not glibc.

namespace mcp {

// Fixes the allocator's thresholds; called once, before any thread starts.
void configure_allocator();

// Gives back the free pages inside every arena of the allocator, and the free end of the main
// one. Thread-safe.
void give_back_free_memory();

// Gives back the free end of the calling thread's arena, which give_back_free_memory() leaves.
// Thread-safe; for a thread that is idle, as it costs the next large allocation fresh pages.
void give_back_thread_memory();

}  // namespace mcp
