#pragma once
// The room a long string read from JSON text gets at its end.

#include <cstddef>
#include <string>

namespace json::detail {

// A string of a megabyte or more gets an eighth more room at its end. A text that long is a
// question that comes back quoted in its answer; with the room, the answer is written around it
// in place, where it would otherwise take a second buffer as long and its fresh pages.
inline void reserve_with_room(std::string& out, std::size_t length) {
  constexpr std::size_t kLong = std::size_t{1} << 20;
  constexpr std::size_t kRoomForWords = 4096;
  if (length >= kLong) out.reserve(length + length / 8 + kRoomForWords);
}

}  // namespace json::detail
