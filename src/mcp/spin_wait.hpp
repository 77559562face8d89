#pragma once
// Waiting by spinning, for waits that end within a microsecond or so: cheaper than a sleep and
// the wake-up that ends it.

#include <mutex>

namespace mcp {

// Tells the processor that this is a wait loop, so that it spends less on it.
inline void relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

// Takes `lock`'s mutex, trying a while before it blocks. For locks held only to copy a little.
template <class Mutex>
void lock_spinning_first(std::unique_lock<Mutex>& lock) {
  constexpr int kTries = 100;
  for (int i = 0; i < kTries; ++i) {
    if (lock.try_lock()) return;
    relax();
  }
  lock.lock();
}

}  // namespace mcp
