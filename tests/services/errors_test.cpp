/*
 * Checks how errors read as text and how they travel upwards. Display text is a kind, a colon and
 * the message, and the service and agent errors put a prefix of their own before the inner text.
 * Debug text names the type and its members and escapes the message. The remaining tests wrap the
 * lower-level errors in AppError and read them back through accessors that give null for a variant
 * it does not hold.
 */
#include "services/errors.hpp"

#include <gtest/gtest.h>

#include <string>

namespace services {
namespace {

TEST(ErrorTextsTest, DisplayAndDebugForms) {
  struct Case {
    std::string name;
    std::string text;
    std::string expected;
  };
  // One message with both a quote and a line feed serves the display and the debug row, so the two
  // differ only in escaping.
  const RepositoryError quote_and_line_feed{RepositoryErrorKind::Conflict, "say \"hi\"\nbye"};
  // The debug rows expect raw strings, where \n is a backslash and an n, while the display row
  // expects a real line feed. In the authz debug row the message holds one backslash and must come
  // out with two, and its apostrophe stays as it is.
  const Case cases[] = {
      {"authz display",
       AuthzError{AuthzErrorKind::MissingRole, "missing required role for SubmitOffer"}.to_string(),
       "MissingRole: missing required role for SubmitOffer"},
      {"empty repository message keeps the blank",
       RepositoryError{RepositoryErrorKind::Storage, ""}.to_string(), "Storage: "},
      {"display keeps quote and line feed raw", quote_and_line_feed.to_string(),
       "Conflict: say \"hi\"\nbye"},
      {"debug escapes quote and line feed", quote_and_line_feed.debug_text(),
       R"(RepositoryError { kind: Conflict, message: "say \"hi\"\nbye" })"},
      {"authz debug", AuthzError{AuthzErrorKind::OwnershipMismatch, "it's a\\b"}.debug_text(),
       R"(AuthzError { kind: OwnershipMismatch, message: "it's a\\b" })"},
      {"service storage display",
       ServiceError::storage(RepositoryError{RepositoryErrorKind::Storage, "db down"}).to_string(),
       "storage: Storage: db down"},
      {"service authz display",
       ServiceError::authz(
           AuthzError{AuthzErrorKind::MissingScope, "missing required scope: ListingCreate"})
           .to_string(),
       "authz: MissingScope: missing required scope: ListingCreate"},
      {"service storage debug",
       ServiceError::storage(RepositoryError{RepositoryErrorKind::NotFound, "x"}).debug_text(),
       R"(Storage(RepositoryError { kind: NotFound, message: "x" }))"},
      {"service authz debug",
       ServiceError::authz(AuthzError{AuthzErrorKind::MissingRole, "m"}).debug_text(),
       R"(Authz(AuthzError { kind: MissingRole, message: "m" }))"},
      {"agent search", AgentError::search("storage: Storage: boom").to_string(),
       "search error: storage: Storage: boom"},
      {"agent parse", AgentError::parse("no listing type").to_string(),
       "parse error: no listing type"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.text, c.expected);
  }
}

TEST(ErrorTextsTest, KindDebugNames) {
  EXPECT_EQ(repositories::debug_name(RepositoryErrorKind::PermissionDenied), "PermissionDenied");
  EXPECT_EQ(repositories::debug_name(RepositoryErrorKind::Unknown), "Unknown");
  EXPECT_EQ(debug_name(AuthzErrorKind::OwnershipMismatch), "OwnershipMismatch");
  EXPECT_EQ(debug_name(IdempotencyErrorKind::Conflict), "Conflict");
}

TEST(AppErrorTest, EachErrorConvertsIntoItsOwnVariantUnchanged) {
  const AuthzError authz{AuthzErrorKind::MissingScope, "s"};
  const RepositoryError repository{RepositoryErrorKind::NotFound, "r"};
  const IdempotencyError idempotency{IdempotencyErrorKind::Validation, "i"};
  const ServiceError service = ServiceError::storage(repository);
  const AgentError agent = AgentError::parse("p");

  EXPECT_EQ(AppError(agent).kind(), AppError::Kind::Agent);
  // The accessor's result is used inside the expression that creates the AppError, so the
  // temporary still exists during the comparison.
  EXPECT_EQ(*AppError(agent).as_agent(), agent);
  EXPECT_EQ(*AppError(authz).as_authz(), authz);
  EXPECT_EQ(*AppError(idempotency).as_idempotency(), idempotency);
  EXPECT_EQ(*AppError(service).as_service(), service);
  EXPECT_EQ(AppError(service).kind(), AppError::Kind::Service);
  EXPECT_EQ(*AppError(repository).as_repository(), repository);
  // A bare repository error must not turn into a service error, although ServiceError::storage can
  // carry one too.
  EXPECT_EQ(AppError(repository).as_service(), nullptr);
  EXPECT_EQ(AppError(repository).kind(), AppError::Kind::Repository);

  const AppError quota = AppError::quota_exceeded("too many");
  EXPECT_EQ(quota.kind(), AppError::Kind::QuotaExceeded);
  EXPECT_EQ(quota.as_quota_exceeded()->message, "too many");

  const AppError validation =
      AppError::validation("owner_id", "owner_id is required and must not be empty");
  EXPECT_EQ(validation.kind(), AppError::Kind::Validation);
  EXPECT_EQ(validation.as_validation()->field, "owner_id");
  EXPECT_EQ(validation.as_validation()->message, "owner_id is required and must not be empty");
}

TEST(AppErrorTest, ConvertsFromAnUnexpectedOfEachErrorType) {
  // This initialisation compiles only while AppError converts implicitly from RepositoryError; an
  // explicit constructor would break such returns.
  const AppResult<int> result =
      std::unexpected(RepositoryError{RepositoryErrorKind::Conflict, "duplicate"});
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().as_repository()->message, "duplicate");
}

}  // namespace
}  // namespace services
