#pragma once
// Writing a buffer to a file descriptor. The errors are the system's codes, which take no
// memory: a write may fail because memory ran out.

#include <cstddef>
#include <expected>
#include <string_view>
#include <system_error>

namespace mcp {

// Writes a first part of `bytes`, retrying interrupted writes, and returns its size. On a
// descriptor that does not block, waits until it takes some bytes.
[[nodiscard]] std::expected<std::size_t, std::error_code> write_some(int fd,
                                                                     std::string_view bytes);

}  // namespace mcp
