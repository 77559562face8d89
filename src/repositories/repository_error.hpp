/*
 * Defines an error as a kind plus a message, and the result type that carries either a value or
 * such an error back to the caller.
 */
#pragma once
// The error value of every repository operation.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace repositories {

enum class RepositoryErrorKind : std::uint8_t {
  Conflict,
  NotFound,
  PermissionDenied,
  Validation,
  Storage,
  Unknown,
};

// "Conflict", "NotFound", ...
std::string_view debug_name(RepositoryErrorKind kind);

// The attribute makes compilers warn when a returned error is dropped. It does not reach
// RepositoryResult, which is a std::expected, so functions returning that need their own
// [[nodiscard]].
struct [[nodiscard]] RepositoryError {
  RepositoryErrorKind kind;
  std::string message;

  // Conflict, NotFound, Validation and Storage have factories; an error of another kind is built
  // by aggregate initialization.
  static RepositoryError conflict(std::string message) {
    return {RepositoryErrorKind::Conflict, std::move(message)};
  }
  static RepositoryError not_found(std::string message) {
    return {RepositoryErrorKind::NotFound, std::move(message)};
  }
  static RepositoryError validation(std::string message) {
    return {RepositoryErrorKind::Validation, std::move(message)};
  }
  static RepositoryError storage(std::string message) {
    return {RepositoryErrorKind::Storage, std::move(message)};
  }

  // "NotFound: idempotency record not found".
  std::string to_string() const;
  // RepositoryError { kind: NotFound, message: "x" }
  std::string debug_text() const;

  // Compares the message as well, so errors of one kind with different texts are unequal.
  friend bool operator==(const RepositoryError&, const RepositoryError&) = default;
};

// A plain T converts to success; an error has to be wrapped in std::unexpected.
template <class T>
using RepositoryResult = std::expected<T, RepositoryError>;

}  // namespace repositories
