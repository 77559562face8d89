#pragma once
// Fixed statement texts put together from their clauses, so that a column list shared by
// several statements is written once.

#include <initializer_list>
#include <string>
#include <string_view>

namespace repositories {

// The clauses joined by `separator` (a line break or a blank).
std::string join_clauses(std::initializer_list<std::string_view> clauses, char separator);

}  // namespace repositories
