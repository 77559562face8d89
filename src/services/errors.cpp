/*
 * Builds the fixed display and debug texts of the error types. Composite errors prefix the text of
 * the error they hold, so a change to an inner form also changes the outer ones.
 */
#include "services/errors.hpp"

#include "json/debug_text.hpp"

namespace services {

std::string_view debug_name(AuthzErrorKind kind) {
  switch (kind) {
    case AuthzErrorKind::MissingScope:
      return "MissingScope";
    case AuthzErrorKind::MissingRole:
      return "MissingRole";
    case AuthzErrorKind::OwnershipMismatch:
      return "OwnershipMismatch";
  }
  // Reached only if kind holds a value outside the enumerators, since each case returns.
  return "OwnershipMismatch";
}

std::string AuthzError::to_string() const {
  std::string text(debug_name(kind));
  text.append(": ").append(message);
  return text;
}

std::string AuthzError::debug_text() const {
  std::string text = "AuthzError { kind: ";
  text.append(debug_name(kind)).append(", message: ");
  json::append_debug_quoted(message, text);
  text.append(" }");
  return text;
}

std::string ServiceError::to_string() const {
  // The variant has two alternatives, so a null as_authz() means as_storage() is not null and may
  // be dereferenced.
  if (const AuthzError* authz = as_authz()) return "authz: " + authz->to_string();
  return "storage: " + as_storage()->to_string();
}

std::string ServiceError::debug_text() const {
  if (const AuthzError* authz = as_authz()) return "Authz(" + authz->debug_text() + ")";
  return "Storage(" + as_storage()->debug_text() + ")";
}

std::string_view debug_name(IdempotencyErrorKind kind) {
  switch (kind) {
    case IdempotencyErrorKind::Validation:
      return "Validation";
    case IdempotencyErrorKind::Conflict:
      return "Conflict";
    case IdempotencyErrorKind::Storage:
      return "Storage";
  }
  return "Storage";
}

std::string AgentError::to_string() const {
  // The parentheses matter: + binds tighter than ?:, so without them a search error would lose its
  // text.
  return (kind == Kind::Search ? "search error: " : "parse error: ") + text;
}

}  // namespace services
