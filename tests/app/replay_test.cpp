/*
 * Checks how the payload kept on an idempotency key becomes an operation's response again.
 * Presence and content fail differently: an absent payload is a Conflict that names the operation,
 * while a payload that cannot be read as the requested type is a Storage error. Whole errors are
 * compared, kind and message together, so a change of wording fails here as well.
 */
#include "app/replay.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "contract/listing_summary.hpp"
#include "contract/negotiation_response.hpp"
#include "services/idempotency.hpp"

namespace {

using services::IdempotencyError;
using services::IdempotencyErrorKind;
using services::IdempotencyOperation;

TEST(RequireReplayedPayload, AbsentPayloadIsAConflictNamingTheOperation) {
  struct Case {
    IdempotencyOperation operation;
    std::string message;
  };
  // The operation's words stand between a fixed start and end. Five follow the enumerator name in
  // full, but RequestContactReveal is shortened to contact reveal.
  const std::vector<Case> cases = {
      {IdempotencyOperation::CreateListing,
       "replayed create listing missing stored response payload"},
      {IdempotencyOperation::OpenNegotiation,
       "replayed open negotiation missing stored response payload"},
      {IdempotencyOperation::SubmitOffer, "replayed submit offer missing stored response payload"},
      {IdempotencyOperation::AcceptNegotiation,
       "replayed accept negotiation missing stored response payload"},
      {IdempotencyOperation::RejectNegotiation,
       "replayed reject negotiation missing stored response payload"},
      {IdempotencyOperation::RequestContactReveal,
       "replayed contact reveal missing stored response payload"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const auto result = app::require_replayed_payload(c.operation, std::nullopt);
    ASSERT_FALSE(result.has_value());
    // The extra parentheses keep the preprocessor from splitting the macro's arguments at the
    // comma inside the braces.
    EXPECT_EQ(result.error(), (IdempotencyError{IdempotencyErrorKind::Conflict, c.message}));
  }
}

TEST(ReplayStoredResponse, ReadsTheStoredRecordBack) {
  // The fields set here include texts, an enum, numbers and members of the nested listing, so one
  // lost or altered on the way through JSON shows up in the comparison. The rating 4.5 is exact in
  // binary, so plain equality holds.
  contract::ListingSummary listing;
  listing.listing_id = "lst_000001";
  listing.status = contract::ListingStatus::Active;
  listing.version = 1;
  listing.listing.owner_id = "seller-1";
  listing.listing.title = "Laptop";
  listing.seller_rating = 4.5;

  const auto replayed = app::replay_stored_response<contract::ListingSummary>(
      IdempotencyOperation::CreateListing, json::to_value(listing));
  ASSERT_TRUE(replayed.has_value()) << replayed.error().message;
  EXPECT_EQ(*replayed, listing);
}

TEST(ReplayStoredResponse, PayloadThatDoesNotReadIsAStorageErrorWithTheReadersMessage) {
  // The message is the reader's own text with nothing put in front; callers that print the whole
  // error add the category and kind themselves.
  struct Case {
    const char* name;
    json::Value payload;
    std::string message;
  };
  // JSON null is a payload: it reaches the reader and fails there, not as a missing payload.
  // A failure payload of open_negotiation does not read as a negotiation.
  const std::vector<Case> cases = {
      {"null", json::Value(nullptr), "invalid type: null, expected struct NegotiationResponse"},
      {"failure payload", json::Object{{"error", "listing not found"}},
       "missing field `negotiation_id`"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto replayed = app::replay_stored_response<contract::NegotiationResponse>(
        IdempotencyOperation::OpenNegotiation, c.payload);
    ASSERT_FALSE(replayed.has_value());
    EXPECT_EQ(replayed.error(), (IdempotencyError{IdempotencyErrorKind::Storage, c.message}));
  }
}

// Pinned as a literal because kept failures are stored under this name: a new name would no longer
// match the records written before the change.
TEST(ErrorPayloadKey, IsError) { EXPECT_EQ(app::error_payload_key(), "error"); }

}  // namespace
