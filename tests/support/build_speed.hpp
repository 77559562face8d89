#pragma once
// What the build under test costs in time and memory: sanitizers check every access, so bounds
// of time grow with them, and their bookkeeping (such as ASan's quarantine of freed memory) makes
// resident memory no measure of the program's own.

#include <chrono>

namespace test_support {

// Clang names its sanitizers by __has_feature; GCC by macros of their own.
#if defined(__has_feature)
#define MP_TEST_HAS_FEATURE(name) __has_feature(name)
#else
#define MP_TEST_HAS_FEATURE(name) 0
#endif

#if defined(__SANITIZE_THREAD__) || MP_TEST_HAS_FEATURE(thread_sanitizer)
inline constexpr bool kThreadSanitizer = true;
#else
inline constexpr bool kThreadSanitizer = false;
#endif

#if defined(__SANITIZE_ADDRESS__) || MP_TEST_HAS_FEATURE(address_sanitizer)
inline constexpr bool kAddressSanitizer = true;
#else
inline constexpr bool kAddressSanitizer = false;
#endif

#undef MP_TEST_HAS_FEATURE

inline constexpr bool kSanitized = kThreadSanitizer || kAddressSanitizer;

// How many times longer than a plain build this build may take for the same work.
inline constexpr int kSlowdown = kThreadSanitizer ? 10 : kAddressSanitizer ? 4 : 1;

// `plain`, the bound of a plain build, for this build.
template <class Rep, class Period>
constexpr std::chrono::duration<Rep, Period> for_this_build(
    std::chrono::duration<Rep, Period> plain) {
  return plain * kSlowdown;
}

}  // namespace test_support
