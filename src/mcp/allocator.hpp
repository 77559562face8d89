#pragma once
// The allocator's settings for the sidecar, and the ways it gives free memory back to the system
// once a backlog or a large answer is done. Without effect where the C library is not glibc.

#include <cstddef>

namespace mcp {

// Fixes the allocator's thresholds; called once, before any thread starts.
void configure_allocator();

// Gives back the free pages inside every arena of the allocator, and the free end of the main
// one. Thread-safe.
void give_back_free_memory();

// Gives back the free end of the calling thread's arena, which give_back_free_memory() leaves.
// Thread-safe; for a thread that is idle, as it costs the next large allocation fresh pages.
void give_back_thread_memory();

// Notes a block of `bytes` that the calling thread made in its arena (an answer it built). A large
// one leaves the arena's end free once it is freed, up to the trim threshold: the thread then owes
// a give_back_thread_memory() (thread_owes_memory()).
void note_thread_block(std::size_t bytes);
// Whether the calling thread made a large block since it last gave back the end of its arena.
[[nodiscard]] bool thread_owes_memory();

}  // namespace mcp
