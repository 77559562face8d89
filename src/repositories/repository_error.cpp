/*
 * Renders repository errors as text, once in a short form and once in a debug form with the
 * message quoted. Both take the kind from debug_name, so the two forms name it alike.
 */
#include "repositories/repository_error.hpp"

#include "json/debug_text.hpp"

namespace repositories {

std::string_view debug_name(RepositoryErrorKind kind) {
  switch (kind) {
    case RepositoryErrorKind::Conflict:
      return "Conflict";
    case RepositoryErrorKind::NotFound:
      return "NotFound";
    case RepositoryErrorKind::PermissionDenied:
      return "PermissionDenied";
    case RepositoryErrorKind::Validation:
      return "Validation";
    case RepositoryErrorKind::Storage:
      return "Storage";
    case RepositoryErrorKind::Unknown:
      return "Unknown";
  }
  // Reached only by a value outside the enumerators, such as one made by a cast.
  return "Unknown";
}

std::string RepositoryError::to_string() const {
  std::string text(debug_name(kind));
  text.append(": ").append(message);
  return text;
}

std::string RepositoryError::debug_text() const {
  std::string text = "RepositoryError { kind: ";
  text.append(debug_name(kind)).append(", message: ");
  json::append_debug_quoted(message, text);
  text.append(" }");
  return text;
}

}  // namespace repositories
