/*
 * Turns the error an operation yields into a tool failure, and a finished call's outcome into its
 * result. map_app_error picks a helper by the type the error holds, and the helper picks the code,
 * from the error's kind where it has one. Storage faults and unknown kinds end in
 * internal_failure, the one place here that writes to standard error. Rendering a failure as JSON
 * text comes later and logs nothing, so a failure can be rendered again without a second
 * diagnostic line.
 */
#include "mcp/tool_failure.hpp"

#include <utility>
#include <variant>

#include "json/write.hpp"
#include "text/stderr_line.hpp"

namespace mcp {
namespace {

using repositories::RepositoryError;
using repositories::RepositoryErrorKind;
using services::AgentError;
using services::AppError;
using services::AuthzError;
using services::IdempotencyError;
using services::IdempotencyErrorKind;
using services::ServiceError;

ToolFailure failure(ToolFailureCode code, std::string message) {
  return {code, std::move(message), std::nullopt};
}

// The one diagnostic of a failed call: "[mcp] internal_error: " and the final message.
ToolFailure internal_failure(std::string message) {
  // The line is written while the message is still whole; the return below moves it into the
  // failure.
  text::write_stderr_line({"[mcp] internal_error: ", message});
  return failure(ToolFailureCode::InternalError, std::move(message));
}

ToolFailure from_agent(AgentError error) {
  return failure(ToolFailureCode::InvalidField, error.to_string());
}

ToolFailure from_authz(const AuthzError& error) {
  return failure(ToolFailureCode::Forbidden, error.to_string());
}

ToolFailure from_idempotency(IdempotencyError error) {
  switch (error.kind) {
    case IdempotencyErrorKind::Validation:
      return failure(ToolFailureCode::InvalidField, std::move(error.message));
    case IdempotencyErrorKind::Conflict:
      // The one failure built here with data: its details are {"source":"idempotency"}, so a
      // client can tell a conflict over the key from a repository conflict, whose details are
      // null.
      return {ToolFailureCode::Conflict, std::move(error.message),
              json::Object{{"source", "idempotency"}}};
    case IdempotencyErrorKind::Storage:
      // Leaving the switch instead of returning here means that a kind outside the listed ones is
      // also answered as an internal error.
      break;
  }
  return internal_failure(std::move(error.message));
}

ToolFailure from_service(ServiceError error) {
  // A ServiceError must hold one of the two: when as_authz gives null, the storage error below is
  // dereferenced without a check.
  if (const AuthzError* authz = error.as_authz()) return from_authz(*authz);
  // The storage error keeps its kind name in front of its message.
  return internal_failure(error.as_storage()->to_string());
}

ToolFailure from_repository(RepositoryError error) {
  switch (error.kind) {
    case RepositoryErrorKind::Conflict:
      return failure(ToolFailureCode::Conflict, std::move(error.message));
    case RepositoryErrorKind::NotFound:
      return failure(ToolFailureCode::NotFound, std::move(error.message));
    case RepositoryErrorKind::PermissionDenied:
      return failure(ToolFailureCode::Forbidden, std::move(error.message));
    case RepositoryErrorKind::Validation:
      return failure(ToolFailureCode::InvalidField, std::move(error.message));
    case RepositoryErrorKind::Storage:
    case RepositoryErrorKind::Unknown:
      break;
  }
  return internal_failure(std::move(error.message));
}

}  // namespace

std::string_view code_text(ToolFailureCode code) {
  switch (code) {
    case ToolFailureCode::InvalidField:
      return "invalid_field";
    case ToolFailureCode::Forbidden:
      return "forbidden";
    case ToolFailureCode::NotFound:
      return "not_found";
    case ToolFailureCode::Conflict:
      return "conflict";
    case ToolFailureCode::QuotaExceeded:
      return "quota_exceeded";
    case ToolFailureCode::Timeout:
      return "timeout";
    case ToolFailureCode::InternalError:
      return "internal_error";
  }
  // Reached only by a value that is none of the enumerators.
  return "internal_error";
}

ToolFailure map_app_error(AppError error) {
  // The visited variant is a temporary of its own, so the branches may move messages out of the
  // alternative they get.
  return std::visit(
      [](auto&& held) -> ToolFailure {
        using Held = std::remove_cvref_t<decltype(held)>;
        if constexpr (std::is_same_v<Held, AgentError>) {
          return from_agent(std::move(held));
        } else if constexpr (std::is_same_v<Held, AuthzError>) {
          return from_authz(held);
        } else if constexpr (std::is_same_v<Held, IdempotencyError>) {
          return from_idempotency(std::move(held));
        } else if constexpr (std::is_same_v<Held, ServiceError>) {
          return from_service(std::move(held));
        } else if constexpr (std::is_same_v<Held, RepositoryError>) {
          return from_repository(std::move(held));
        } else if constexpr (std::is_same_v<Held, AppError::QuotaExceeded>) {
          return failure(ToolFailureCode::QuotaExceeded, std::move(held.message));
        } else {
          // An alternative added to the variant without a branch above stops the build here,
          // rather than reaching clients as invalid_field.
          static_assert(std::is_same_v<Held, AppError::Validation>);
          // The field is not shown to the caller.
          return failure(ToolFailureCode::InvalidField, std::move(held.message));
        }
      },
      AppError::Variant(error.variant()));
}

std::string tool_error_text(const ToolFailure& failure) {
  json::Object error{{"code", code_text(failure.code)},
                     {"details", failure.data.value_or(json::Value())},
                     {"message", failure.message}};
  return json::to_compact(json::Object{{"error", std::move(error)}});
}

CallToolResult tool_error_result(const ToolFailure& failure) {
  return {tool_error_text(failure), true};
}

CallToolResult to_call_tool_result(ToolBodyResult outcome) {
  // Success text is passed on as it is; only a failure is wrapped in the "error" object.
  if (!outcome) return tool_error_result(outcome.error());
  return {std::move(*outcome), false};
}

}  // namespace mcp
