#pragma once
// Writing a whole buffer to a file descriptor.

#include <expected>
#include <string>
#include <string_view>

namespace mcp {

// Writes every byte of `bytes`, retrying short and interrupted writes; fails with the system's
// text of the error (for example "Broken pipe").
[[nodiscard]] std::expected<void, std::string> write_all(int fd, std::string_view bytes);

}  // namespace mcp
