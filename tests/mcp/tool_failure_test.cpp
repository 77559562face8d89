// How the errors of the operations become tool failures, and how failures are rendered.

#include "mcp/tool_failure.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mcp/support/captured_stderr.hpp"

namespace {

using mcp::ToolFailure;
using mcp::ToolFailureCode;
using repositories::RepositoryError;
using repositories::RepositoryErrorKind;
using services::AgentError;
using services::AppError;
using services::AuthzError;
using services::AuthzErrorKind;
using services::IdempotencyError;
using services::IdempotencyErrorKind;
using services::ServiceError;

// A row pairs one error with the two texts it must lead to. The error member is an AppError, so a
// row can start from an agent, authorization, idempotency, service or repository error, which
// converts on the way in. The views point at string literals, so they stay valid for the whole
// run.
struct MappingCase {
  std::string_view name;
  AppError error;
  std::string_view error_text;  // what the client reads
  // Compared exactly, line break included. An empty text demands that the mapping write nothing;
  // in the table only the rows coded internal_error expect a line here.
  std::string_view stderr_text;
};

TEST(MapAppError, GivesEachErrorItsCodeMessageDetailsAndDiagnostic) {
  // Rows that look alike pin different results. A storage error inside a ServiceError reads
  // "Storage: listing read lock", while one passed directly reads just "pool timed out". Both
  // conflicts share a code, but only the idempotency one carries details,
  // {"source":"idempotency"}. The unknown error shows that quotes are escaped in the client's JSON
  // and written as they are to standard error.
  const std::vector<MappingCase> cases = {
      {"agent parse", AgentError::parse("no listing type in the question"),
       R"({"error":{"code":"invalid_field","details":null,)"
       R"("message":"parse error: no listing type in the question"}})",
       ""},
      {"agent search", AgentError::search("storage: Storage: down"),
       R"({"error":{"code":"invalid_field","details":null,)"
       R"("message":"search error: storage: Storage: down"}})",
       ""},
      {"authz", AuthzError{AuthzErrorKind::MissingRole, "missing required role for CreateListing"},
       R"({"error":{"code":"forbidden","details":null,)"
       R"("message":"MissingRole: missing required role for CreateListing"}})",
       ""},
      {"idempotency validation",
       IdempotencyError{IdempotencyErrorKind::Validation, "idempotency_key must not be empty"},
       R"({"error":{"code":"invalid_field","details":null,)"
       R"("message":"idempotency_key must not be empty"}})",
       ""},
      {"idempotency conflict",
       IdempotencyError{IdempotencyErrorKind::Conflict, "idempotency key is still in flight"},
       R"({"error":{"code":"conflict","details":{"source":"idempotency"},)"
       R"("message":"idempotency key is still in flight"}})",
       ""},
      {"idempotency storage",
       IdempotencyError{IdempotencyErrorKind::Storage, "idempotency record not found"},
       R"({"error":{"code":"internal_error","details":null,)"
       R"("message":"idempotency record not found"}})",
       "[mcp] internal_error: idempotency record not found\n"},
      {"service authz",
       ServiceError::authz(
           {AuthzErrorKind::OwnershipMismatch, "caller does not own the seller account"}),
       R"({"error":{"code":"forbidden","details":null,)"
       R"("message":"OwnershipMismatch: caller does not own the seller account"}})",
       ""},
      {"service storage", ServiceError::storage(RepositoryError::storage("listing read lock")),
       R"({"error":{"code":"internal_error","details":null,)"
       R"("message":"Storage: listing read lock"}})",
       "[mcp] internal_error: Storage: listing read lock\n"},
      {"repository conflict", RepositoryError::conflict("contact reveal is not pending"),
       R"({"error":{"code":"conflict","details":null,)"
       R"("message":"contact reveal is not pending"}})",
       ""},
      {"repository not found", RepositoryError::not_found("negotiation not found"),
       R"({"error":{"code":"not_found","details":null,"message":"negotiation not found"}})", ""},
      {"repository permission",
       RepositoryError{RepositoryErrorKind::PermissionDenied, "seller account suspended"},
       R"({"error":{"code":"forbidden","details":null,"message":"seller account suspended"}})", ""},
      {"repository validation",
       RepositoryError::validation("offer_amount must be a positive finite number"),
       R"({"error":{"code":"invalid_field","details":null,)"
       R"("message":"offer_amount must be a positive finite number"}})",
       ""},
      {"repository storage", RepositoryError::storage("pool timed out"),
       R"({"error":{"code":"internal_error","details":null,"message":"pool timed out"}})",
       "[mcp] internal_error: pool timed out\n"},
      {"repository unknown", RepositoryError{RepositoryErrorKind::Unknown, "odd \"row\""},
       R"({"error":{"code":"internal_error","details":null,"message":"odd \"row\""}})",
       "[mcp] internal_error: odd \"row\"\n"},
      {"quota", AppError::quota_exceeded("listing quota exceeded"),
       R"({"error":{"code":"quota_exceeded","details":null,)"
       R"("message":"listing quota exceeded"}})",
       ""},
      // The field is not named to the caller.
      {"validation", AppError::validation("owner_id", "owner_id must not be empty"),
       R"({"error":{"code":"invalid_field","details":null,)"
       R"("message":"owner_id must not be empty"}})",
       ""},
  };
  for (const MappingCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new capture for each row keeps one row's output out of the next. It has to exist before
    // map_app_error runs, because it sees only what is written while it lives.
    mcp_test::CapturedStderr captured;
    const ToolFailure failure = mcp::map_app_error(c.error);
    // take() puts standard error back before the comparison, so the rendering below is outside the
    // capture. The destructor's second take() then finds no saved descriptor and returns at once.
    // If the pipe could not be made, the text is empty and the rows that expect a diagnostic fail.
    EXPECT_EQ(captured.take(), c.stderr_text);
    EXPECT_EQ(mcp::tool_error_text(failure), c.error_text);
  }
}

TEST(ToolErrorResult, IsTheErrorTextFlaggedAsAnError) {
  // Absent details must still show up in the text, as "details":null.
  const ToolFailure failure{ToolFailureCode::Timeout, "Tool execution timed out", std::nullopt};
  // The parentheses around the expected value keep the preprocessor from splitting the macro's
  // arguments at the comma inside the braces.
  EXPECT_EQ(
      mcp::tool_error_result(failure),
      (mcp::CallToolResult{
          R"({"error":{"code":"timeout","details":null,"message":"Tool execution timed out"}})",
          true}));
}

TEST(ToolErrorResult, WritesDetailsWithTheirKeysInOrder) {
  // The details are given as z, then a, and must come out as a, then z, while the array keeps its
  // own order. The real line break in the message must become the two characters \n, or the text
  // would not be valid JSON.
  const ToolFailure failure{ToolFailureCode::Conflict, "line\nbreak",
                            json::Object{{"z", 1}, {"a", json::Array{true, nullptr}}}};
  EXPECT_EQ(mcp::tool_error_text(failure),
            R"({"error":{"code":"conflict","details":{"a":[true,null],"z":1},)"
            R"("message":"line\nbreak"}})");
}

TEST(ToCallToolResult, FlagsOnlyFailures) {
  // A success passes its text through unchanged, with the error flag off.
  EXPECT_EQ(mcp::to_call_tool_result(std::string(R"({"ok":1})")),
            (mcp::CallToolResult{R"({"ok":1})", false}));
  // A failure goes in as the unexpected side and comes out as the same rendered text that
  // tool_error_text gives, with the flag on.
  EXPECT_EQ(
      mcp::to_call_tool_result(std::unexpected(
          ToolFailure{ToolFailureCode::NotFound, "listing not found", std::nullopt})),
      (mcp::CallToolResult{
          R"({"error":{"code":"not_found","details":null,"message":"listing not found"}})", true}));
}

}  // namespace
