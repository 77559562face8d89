#pragma once
// The failure of one tool call and how the errors of the operations become one. A failed call
// is answered as a tool result with isError true, never as a JSON-RPC error.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "json/value.hpp"
#include "mcp/call_tool_result.hpp"
#include "services/errors.hpp"

namespace mcp {

enum class ToolFailureCode : std::uint8_t {
  InvalidField,   // the input or the request was refused
  Forbidden,      // access control refused the caller, or storage refused a permission
  NotFound,       // a named record does not exist
  Conflict,       // the request conflicts with stored state or an earlier use of its key
  QuotaExceeded,  // the seller's listing quota or new-seller rate limit is exhausted
  Timeout,        // the tool timeout expired before the operation finished
  InternalError,  // a storage, idempotency-store or serialisation fault
};

// "invalid_field", "forbidden", "not_found", "conflict", "quota_exceeded", "timeout",
// "internal_error".
std::string_view code_text(ToolFailureCode code);

struct [[nodiscard]] ToolFailure {
  ToolFailureCode code;
  std::string message;
  std::optional<json::Value> data;  // shown to the client as "details"

  friend bool operator==(const ToolFailure&, const ToolFailure&) = default;
};

// What a tool body yields: the success text or the failure.
using ToolBodyResult = std::expected<std::string, ToolFailure>;

// The failure that answers an operation's error. Storage, idempotency-store and unknown faults
// ("internal_error") first write "[mcp] internal_error: " and the message to standard error;
// no other code writes anything.
ToolFailure map_app_error(services::AppError error);

// {"error":{"code":…,"details":…,"message":…}}, compact, "details" null without data.
std::string tool_error_text(const ToolFailure& failure);

// The error result of a failed call: that text, flagged as an error.
CallToolResult tool_error_result(const ToolFailure& failure);

// The tool result of a finished call: the success text with isError false, or the error result.
CallToolResult to_call_tool_result(ToolBodyResult outcome);

}  // namespace mcp
