#pragma once
// The error values of access control, the services and the operations. Every error owns its
// texts and is moved up the call chain; `AppError` gathers all of them for the sidecar.
//
// Display forms (`to_string`) and debug forms (`debug_text`) leave the process in tool
// failure messages and stored idempotency payloads, so they are fixed character for character.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>

#include "repositories/repository_error.hpp"

namespace services {

using repositories::RepositoryError;
using repositories::RepositoryErrorKind;

enum class AuthzErrorKind : std::uint8_t {
  MissingScope,       // the caller lacks the scope the action requires
  MissingRole,        // none of the caller's roles may perform the action
  OwnershipMismatch,  // the caller does not own the resource
};

// "MissingScope", "MissingRole", "OwnershipMismatch".
std::string_view debug_name(AuthzErrorKind kind);

// A refusal of access control.
struct [[nodiscard]] AuthzError {
  AuthzErrorKind kind;
  std::string message;

  // "MissingScope: missing required scope: ListingCreate".
  std::string to_string() const;
  // AuthzError { kind: MissingScope, message: "..." }
  std::string debug_text() const;

  friend bool operator==(const AuthzError&, const AuthzError&) = default;
};

// The error of the listing search service: a refusal or a failure of the listing store.
class [[nodiscard]] ServiceError {
 public:
  using Variant = std::variant<AuthzError, RepositoryError>;

  static ServiceError authz(AuthzError error) { return ServiceError(std::move(error)); }
  static ServiceError storage(RepositoryError error) { return ServiceError(std::move(error)); }

  // The held error, or nullptr when the other variant is held.
  const AuthzError* as_authz() const { return std::get_if<AuthzError>(&error_); }
  const RepositoryError* as_storage() const { return std::get_if<RepositoryError>(&error_); }
  const Variant& variant() const { return error_; }

  // "authz: MissingScope: ..." or "storage: Storage: ...".
  std::string to_string() const;
  // Storage(RepositoryError { kind: NotFound, message: "x" })
  std::string debug_text() const;

  friend bool operator==(const ServiceError&, const ServiceError&) = default;

 private:
  explicit ServiceError(Variant error) : error_(std::move(error)) {}
  Variant error_;
};

enum class IdempotencyErrorKind : std::uint8_t {
  Validation,  // the idempotency request is malformed
  Conflict,    // key reused with another request, still in flight, or nothing stored to replay
  Storage,     // the store failed, or a stored response does not decode on replay
};

// "Validation", "Conflict", "Storage".
std::string_view debug_name(IdempotencyErrorKind kind);

struct [[nodiscard]] IdempotencyError {
  IdempotencyErrorKind kind;
  std::string message;

  friend bool operator==(const IdempotencyError&, const IdempotencyError&) = default;
};

// The error of the natural-language agent: a failed search, or a question it cannot parse.
struct [[nodiscard]] AgentError {
  enum class Kind : std::uint8_t { Search, Parse };

  Kind kind;
  std::string text;

  // `text` is the display form of the failed search's ServiceError.
  static AgentError search(std::string text) { return {Kind::Search, std::move(text)}; }
  // `text` is the reason given to the caller.
  static AgentError parse(std::string text) { return {Kind::Parse, std::move(text)}; }

  // "search error: ..." or "parse error: ...".
  std::string to_string() const;

  friend bool operator==(const AgentError&, const AgentError&) = default;
};

// The one error of the operations. Each error type above converts into its own variant.
class [[nodiscard]] AppError {
 public:
  struct QuotaExceeded {
    std::string message;
    friend bool operator==(const QuotaExceeded&, const QuotaExceeded&) = default;
  };
  struct Validation {
    std::string field;  // the offending input field; the sidecar does not show it
    std::string message;
    friend bool operator==(const Validation&, const Validation&) = default;
  };

  // In the order of the variants.
  enum class Kind : std::uint8_t {
    Agent,
    Authz,
    Idempotency,
    Service,
    Repository,
    QuotaExceeded,
    Validation,
  };

  using Variant = std::variant<AgentError, AuthzError, IdempotencyError, ServiceError,
                               RepositoryError, QuotaExceeded, Validation>;

  AppError(AgentError error) : error_(std::move(error)) {}
  AppError(AuthzError error) : error_(std::move(error)) {}
  AppError(IdempotencyError error) : error_(std::move(error)) {}
  AppError(ServiceError error) : error_(std::move(error)) {}
  AppError(RepositoryError error) : error_(std::move(error)) {}

  static AppError quota_exceeded(std::string message) {
    return AppError(QuotaExceeded{std::move(message)});
  }
  static AppError validation(std::string field, std::string message) {
    return AppError(Validation{std::move(field), std::move(message)});
  }

  Kind kind() const { return static_cast<Kind>(error_.index()); }
  const Variant& variant() const { return error_; }

  // The held error, or nullptr when another variant is held.
  const AgentError* as_agent() const { return std::get_if<AgentError>(&error_); }
  const AuthzError* as_authz() const { return std::get_if<AuthzError>(&error_); }
  const IdempotencyError* as_idempotency() const { return std::get_if<IdempotencyError>(&error_); }
  const ServiceError* as_service() const { return std::get_if<ServiceError>(&error_); }
  const RepositoryError* as_repository() const { return std::get_if<RepositoryError>(&error_); }
  const QuotaExceeded* as_quota_exceeded() const { return std::get_if<QuotaExceeded>(&error_); }
  const Validation* as_validation() const { return std::get_if<Validation>(&error_); }

  friend bool operator==(const AppError&, const AppError&) = default;

 private:
  explicit AppError(QuotaExceeded error) : error_(std::move(error)) {}
  explicit AppError(Validation error) : error_(std::move(error)) {}
  Variant error_;
};

using AuthzResult = std::expected<void, AuthzError>;
template <class T>
using ServiceResult = std::expected<T, ServiceError>;
template <class T>
using IdempotencyResult = std::expected<T, IdempotencyError>;
template <class T>
using AppResult = std::expected<T, AppError>;

}  // namespace services
