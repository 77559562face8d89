#pragma once
// Diagnostic lines on standard error. Each line is written whole, under one process-wide lock,
// so the lines of concurrent calls never mix.

#include <string_view>

namespace mcp {

// Writes `text` and a line feed to standard error. A failed write is ignored: there is nowhere
// left to report it.
void write_stderr_line(std::string_view text) noexcept;
// Writes `first`, `second` and a line feed as one line; where memory ran out, as much of them as
// a small buffer holds.
void write_stderr_line(std::string_view first, std::string_view second) noexcept;

}  // namespace mcp
