#pragma once
// Random version-4 UUIDs from the operating system's random source, as lower-case text in the
// 8-4-4-4-12 form ("0f8fad5b-d9cb-469f-a165-70867728950e").

#include <array>
#include <cstdint>
#include <string>

namespace text {

using UuidBytes = std::array<std::uint8_t, 16>;

// A new random UUID. Thread-safe.
std::string new_uuid_v4();

// The text of the UUID made from `random`, with the version (4) and variant (10) bits set.
std::string uuid_v4_text(UuidBytes random);

}  // namespace text
