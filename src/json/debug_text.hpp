#pragma once
// The quoted debug form of a text, as diagnostics and stored failure payloads show it.

#include <string>
#include <string_view>

namespace json {

// Appends the text between double quotes: `"` and `\` preceded by a backslash; NUL, tab, CR
// and LF as \0 \t \r \n; every other non-printable character and every combining mark as
// \u{hex}; printable characters (single quotes included) unchanged.
void append_debug_quoted(std::string_view text, std::string& out);

}  // namespace json
