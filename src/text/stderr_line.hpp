#pragma once
// Diagnostic lines on standard error. Each line is written whole under one process-wide lock,
// so the lines of concurrent threads never mix, and without allocating, so that it also serves
// to report that memory ran out.

#include <initializer_list>
#include <string_view>

namespace text {

// Writes the parts one after another and a line feed to standard error, each line break (CR,
// LF) inside them written as a blank so that the diagnostic stays one line. A failed write is
// ignored: there is nowhere left to report it.
void write_stderr_line(std::initializer_list<std::string_view> parts) noexcept;

}  // namespace text
