#pragma once
// The hash of the in-memory maps keyed by texts that callers choose. Each hasher has a seed of
// its own, derived from a key drawn once per process from the operating system's random
// source: a caller cannot pick texts that pile up in one bucket, and the order in which a map
// is walked differs from one process to the next.
//
// Thread-safe: a hasher is immutable once made.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string_view>

namespace repositories {

class SeededTextHash {
 public:
  using is_transparent = void;

  SeededTextHash();

  std::size_t operator()(std::string_view text) const noexcept;

  // The hash of a key made of several texts; where one part ends and the next begins counts.
  std::size_t of_parts(std::initializer_list<std::string_view> parts) const noexcept;

 private:
  std::uint64_t seed_;
};

}  // namespace repositories
