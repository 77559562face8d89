/*
 * Joins the clauses of a statement into one text.
 */
#include "repositories/postgres/statement_text.hpp"

namespace repositories {

std::string join_clauses(std::initializer_list<std::string_view> clauses, char separator) {
  std::string text;
  for (const std::string_view clause : clauses) {
    // Tests the text built so far, so no separator comes before the first non-empty clause.
    if (!text.empty()) text += separator;
    text += clause;
  }
  return text;
}

}  // namespace repositories
