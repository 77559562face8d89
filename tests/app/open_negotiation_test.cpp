/*
 * Opens negotiations against an in-memory marketplace and checks both the returned value and what
 * is left in the stores. A successful open leaves a stored negotiation, an active lease, a
 * completed idempotency record, one audit event and one outbox event. The remaining tests fix the
 * order of those steps: an authorization refusal comes before the key is taken, later failures are
 * kept on the key, and the events come last. Each test builds its own Marketplace, so ids such as
 * lst_000001 and lease_000001 start afresh and can be compared literally.
 */
#include "app/open_negotiation.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <string_view>

#include "app/support/marketplace_fixture.hpp"
#include "json/record.hpp"

namespace {

using app::test_support::admin;
using app::test_support::buyer_agent;
using app::test_support::error_text;
using app::test_support::FailingAuditEvents;
using app::test_support::kBuyerAgent;
using app::test_support::kNow;
using app::test_support::Marketplace;
using app::test_support::seller;
using contract::NegotiationStatus;
using services::Role;
using services::Scope;

TEST(OpenNegotiation, ReservesTheListingAndStoresTheFirstOfferWithItsEvents) {
  Marketplace market;
  const std::string listing_id = market.add_listing();

  const auto opened = market.open(buyer_agent(), listing_id, 850.0, "open-1");
  ASSERT_TRUE(opened) << error_text(opened);

  // One expected value serves four checks: the returned response, the stored negotiation, the
  // payload kept for replay and the response part of the audit text, so these cannot drift apart.
  // The ids build on one another: listing lst_000001 gives negotiation neg_lst_000001, whose first
  // history entry is neg_lst_000001-offer-1.
  const contract::NegotiationResponse expected{
      .negotiation_id = "neg_lst_000001",
      .listing_id = "lst_000001",
      .buyer_agent_id = "agent-1",
      .status = NegotiationStatus::Reserved,
      .offer_currency = "USD",
      .latest_offer_amount = 850.0,
      .reservation_lease_id = "lease_000001",
      .final_offer_amount = std::nullopt,
      .reveal_id = std::nullopt,
      .offer_history = {{.entry_id = "neg_lst_000001-offer-1",
                         .entry_type = contract::HistoryEntryType::Offer,
                         .offer_currency = "USD",
                         .offer_amount = 850.0,
                         .actor_subject = "buyer-subject",
                         .actor_role = "BuyerNegotiator",
                         .idempotency_key = "open-1",
                         .resulting_status = NegotiationStatus::Reserved,
                         .created_at = std::string(kNow)}},
      .version = 1,
      .updated_at = std::string(kNow)};
  EXPECT_EQ(*opened, expected);
  EXPECT_EQ(market.stored("neg_lst_000001"), expected);

  const auto lease = market.active_lease(listing_id);
  ASSERT_TRUE(lease);
  EXPECT_EQ(lease->lease_id, "lease_000001");
  EXPECT_EQ(lease->negotiation_id, "neg_lst_000001");
  EXPECT_EQ(lease->reserved_by, "agent-1");
  // The lease lasts 3600 seconds from the time of the call. The expected text is that time with
  // +3600s appended, not a calendar time worked out from it.
  EXPECT_EQ(lease->expires_at, std::string(kNow) + "+3600s");

  // A record is found by subject, operation name and key together. The subject is the caller's
  // buyer-subject, not the agent id agent-1 that the lease carries.
  const auto record = market.idempotency_record("buyer-subject", "open_negotiation", "open-1");
  ASSERT_TRUE(record);
  EXPECT_EQ(record->state, services::IdempotencyState::Completed);
  EXPECT_EQ(record->response_payload, json::to_value(expected));

  const auto audit = market.audit_events();
  ASSERT_EQ(audit.size(), 1u);
  EXPECT_EQ(audit[0].entity_type, "negotiation");
  EXPECT_EQ(audit[0].entity_id, "neg_lst_000001");
  EXPECT_EQ(audit[0].action, "open_negotiation");
  EXPECT_EQ(audit[0].idempotency_key, "open-1");
  EXPECT_EQ(audit[0].created_at, kNow);
  // Comparing compact text rather than values also pins the key order, which is alphabetical at
  // both levels shown here, and the number form: 850.0 keeps its decimal.
  EXPECT_EQ(json::to_compact(audit[0].payload.value()),
            R"({"request":{"buyer_agent_id":"agent-1","idempotency_key":"open-1",)"
            R"("listing_id":"lst_000001","offer_amount":850.0,"offer_currency":"USD"},)"
            R"("reservation_lease_id":"lease_000001","response":)" +
                json::to_compact(json::to_value(expected)) + "}");

  const auto outbox = market.outbox_events();
  ASSERT_EQ(outbox.size(), 1u);
  EXPECT_EQ(outbox[0].topic, "negotiation.opened");
  EXPECT_EQ(outbox[0].aggregate_type, "negotiation");
  EXPECT_EQ(outbox[0].aggregate_id, "neg_lst_000001");
  EXPECT_EQ(outbox[0].created_at, kNow);
  // The outbox message holds ids and the status only; a consumer that needs the amount or the
  // buyer agent has to look up the negotiation.
  EXPECT_EQ(json::to_compact(outbox[0].payload.value()),
            R"({"listing_id":"lst_000001","negotiation_id":"neg_lst_000001",)"
            R"("reservation_lease_id":"lease_000001","status":"reserved"})");
}

TEST(OpenNegotiation, RepeatWithTheSameRequestReplaysAndWritesNothing) {
  Marketplace market;
  const std::string listing_id = market.add_listing();
  const auto first = market.open(buyer_agent(), listing_id, 850.0, "open-1");
  ASSERT_TRUE(first) << error_text(first);

  // The repeat arrives at a later time. A response built anew would carry that time in updated_at
  // and in the history entry, so equal texts show that the first response was read back.
  const auto again =
      market.open(buyer_agent(), listing_id, 850.0, "open-1", "2026-03-02T00:00:00Z");
  ASSERT_TRUE(again) << error_text(again);
  EXPECT_EQ(json::to_compact_text(*again), json::to_compact_text(*first));
  EXPECT_EQ(market.audit_events().size(), 1u);
  EXPECT_EQ(market.outbox_events().size(), 1u);
  EXPECT_EQ(market.active_lease(listing_id)->lease_id, "lease_000001");
}

TEST(OpenNegotiation, SameKeyWithAnotherRequestIsRefused) {
  Marketplace market;
  const std::string listing_id = market.add_listing();
  ASSERT_TRUE(market.open(buyer_agent(), listing_id, 850.0, "open-1"));

  // Raising the amount from 850.0 to 851.0 changes the request fingerprint, so the key is refused
  // instead of replaying the answer to the 850.0 offer.
  EXPECT_EQ(error_text(market.open(buyer_agent(), listing_id, 851.0, "open-1")),
            "Idempotency Conflict: idempotency key reused with a different request fingerprint");
  // The key of another operation is another record.
  EXPECT_FALSE(market.idempotency_record("buyer-subject", "submit_offer", "open-1"));
}

// Authorization is settled before the idempotency key is taken. A refused call therefore leaves
// the key free, unlike the failures further down, which use it up.
TEST(OpenNegotiation, RefusedCallerLeavesNoTrace) {
  // The views point at string literals, which outlive the array, while the claims are held by
  // value, so each case owns its altered copy.
  struct Case {
    std::string_view name;
    services::Claims claims;
    std::string_view error;
  };
  services::Claims without_scope = buyer_agent();
  without_scope.scopes = {Scope::NegotiationRead};
  services::Claims searcher = buyer_agent();
  searcher.roles = {Role::BuyerSearcher};
  services::Claims without_agent = buyer_agent();
  // With no agent in the claims there is nothing that could match the request's agent, and the
  // call ends in the same ownership error as a caller bound to another agent.
  without_agent.buyer_agent_id.reset();
  const std::array<Case, 5> cases = {{
      {"no scope", without_scope, "Authz MissingScope: missing required scope: NegotiationCreate"},
      {"no role", searcher, "Authz MissingRole: missing required role for OpenNegotiation"},
      {"seller", seller(), "Authz MissingScope: missing required scope: NegotiationCreate"},
      {"other agent", buyer_agent("agent-2"),
       "Authz OwnershipMismatch: caller does not own the buyer agent context"},
      {"no agent claim", without_agent,
       "Authz OwnershipMismatch: caller does not own the buyer agent context"},
  }};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Marketplace market;
    const std::string listing_id = market.add_listing();
    // The request names the same buyer agent in every case, whatever the claims say; this is what
    // turns claims for agent-2, or for no agent, into a mismatch.
    contract::OpenNegotiationRequest request{.listing_id = listing_id,
                                             .buyer_agent_id = std::string(kBuyerAgent),
                                             .offer_currency = "USD",
                                             .offer_amount = 850.0,
                                             .idempotency_key = "open-1"};
    EXPECT_EQ(error_text(market.open(c.claims, request)), c.error);
    // The lookup uses the subject of the case, because records are kept per subject and a fixed
    // one could overlook a record left by another caller.
    EXPECT_FALSE(market.idempotency_record(c.claims.sub, "open_negotiation", "open-1"));
    EXPECT_FALSE(market.active_lease(listing_id));
  }
}

TEST(OpenNegotiation, AdminOpensForAnyBuyerAgent) {
  Marketplace market;
  const std::string listing_id = market.add_listing();
  services::Claims claims = admin();
  // The scopes are cut down to NegotiationCreate alone, so it is the Admin role, and no further
  // scope, that lets the caller act for agent-9.
  claims.scopes = {Scope::NegotiationCreate};
  const contract::OpenNegotiationRequest request{.listing_id = listing_id,
                                                 .buyer_agent_id = "agent-9",
                                                 .offer_currency = "USD",
                                                 .offer_amount = 850.0,
                                                 .idempotency_key = "open-1"};
  const auto opened = market.open(claims, request);
  ASSERT_TRUE(opened) << error_text(opened);
  EXPECT_EQ(opened->buyer_agent_id, "agent-9");
  EXPECT_EQ(opened->offer_history[0].actor_role, "Admin");
}

TEST(OpenNegotiation, HistoryNamesTheFirstRoleOfTheCaller) {
  Marketplace market;
  const std::string listing_id = market.add_listing();
  services::Claims claims = buyer_agent();
  // BuyerSearcher alone is refused, so BuyerNegotiator is the role that permits this call. The
  // history still records the role listed first, which makes the order of the roles visible in
  // stored data.
  claims.roles = {Role::BuyerSearcher, Role::BuyerNegotiator};
  const auto opened = market.open(claims, listing_id, 850.0, "open-1");
  ASSERT_TRUE(opened) << error_text(opened);
  EXPECT_EQ(opened->offer_history[0].actor_role, "BuyerSearcher");
}

// A failure after the key was taken is kept on the key: a repeat of the same request reads the
// kept failure back, which is no negotiation, and fails with the reader's message.
TEST(OpenNegotiation, FailureIsKeptOnTheKeyAndItsRepeatCannotReadItBack) {
  // An empty listing_status leaves the listing as it was added. The error is the text the call
  // returns, with its category and kind in front; kept is the text stored on the key, which for
  // these failures is the bare message.
  struct Case {
    std::string_view name;
    double amount;
    bool listing_exists;
    std::optional<contract::ListingStatus> listing_status;
    std::string_view error;
    std::string_view kept;
  };
  // Both values need more than a sign check: NaN compares false with every number, so a test for
  // amount <= 0 would let it pass, and positive infinity is greater than zero.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  constexpr std::string_view kBadAmount =
      "Repository Validation: offer_amount must be a positive finite number";
  // Each case has a single cause: a bad amount on a usable listing, or the good amount 850.0 with
  // a listing that is absent or not active. Negative zero compares equal to zero and is refused
  // like it.
  const std::array<Case, 9> cases = {{
      {"zero", 0.0, true, {}, kBadAmount, "offer_amount must be a positive finite number"},
      {"negative zero",
       -0.0,
       true,
       {},
       kBadAmount,
       "offer_amount must be a positive finite number"},
      {"negative", -5.0, true, {}, kBadAmount, "offer_amount must be a positive finite number"},
      {"infinite", inf, true, {}, kBadAmount, "offer_amount must be a positive finite number"},
      {"nan", nan, true, {}, kBadAmount, "offer_amount must be a positive finite number"},
      {"no listing",
       850.0,
       false,
       {},
       "Repository NotFound: listing not found",
       "listing not found"},
      {"draft", 850.0, true, contract::ListingStatus::Draft,
       "Repository Conflict: listing is not active", "listing is not active"},
      {"reserved", 850.0, true, contract::ListingStatus::Reserved,
       "Repository Conflict: listing is not active", "listing is not active"},
      {"sold", 850.0, true, contract::ListingStatus::Sold,
       "Repository Conflict: listing is not active", "listing is not active"},
  }};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Marketplace market;
    const std::string listing_id = c.listing_exists ? market.add_listing() : "lst_missing";
    // The status is written straight to the store, so even the reserved case has no lease. The
    // refusal then comes from the status check and not from the lease check, whose message
    // differs.
    if (c.listing_status) market.listings->set_status(listing_id, *c.listing_status);

    EXPECT_EQ(error_text(market.open(buyer_agent(), listing_id, c.amount, "open-1")), c.error);
    const auto record = market.idempotency_record("buyer-subject", "open_negotiation", "open-1");
    ASSERT_TRUE(record);
    EXPECT_EQ(record->state, services::IdempotencyState::Failed);
    // The payload has an error field and nothing else, which is why the repeat below stops at the
    // missing negotiation_id.
    EXPECT_EQ(record->response_payload, json::Value(json::Object{{"error", c.kept}}));
    EXPECT_FALSE(market.active_lease(listing_id));
    EXPECT_TRUE(market.audit_events().empty());

    // Even once the cause is gone the repeat fails, on the kept failure.
    if (c.listing_status) market.listings->set_status(listing_id, contract::ListingStatus::Active);
    // The amount has to be the same as before, or the key would meet a fingerprint conflict
    // instead. This works for NaN too: it is unequal to itself in a comparison, yet both requests
    // give the same fingerprint.
    EXPECT_EQ(error_text(market.open(buyer_agent(), listing_id, c.amount, "open-1")),
              "Idempotency Storage: missing field `negotiation_id`");
  }
}

TEST(OpenNegotiation, SmallestPositiveAmountIsAnOffer) {
  Marketplace market;
  const std::string listing_id = market.add_listing();
  // No positive double is smaller than denorm_min, about 4.9e-324, so this pins the lower bound as
  // strictly greater than zero, with no smallest offer above it. The amount is passed through and
  // not computed, so it can be compared exactly.
  const double smallest = std::numeric_limits<double>::denorm_min();
  const auto opened = market.open(buyer_agent(), listing_id, smallest, "open-1");
  ASSERT_TRUE(opened) << error_text(opened);
  EXPECT_EQ(opened->latest_offer_amount, smallest);
}

TEST(OpenNegotiation, SecondOpenOnAReservedListingMeetsTheLease) {
  Marketplace market;
  const std::string listing_id = market.add_listing();
  const auto first = market.open(buyer_agent(), listing_id, 850.0, "open-1");
  ASSERT_TRUE(first);

  // Both agents share the subject buyer-subject, so the second call needs a key of its own; with
  // open-1 it would end as a fingerprint conflict and never reach the lease.
  EXPECT_EQ(error_text(market.open(buyer_agent("agent-2"), listing_id, 900.0, "open-2")),
            "Repository Conflict: listing already has an active reservation lease");
  const auto record = market.idempotency_record("buyer-subject", "open_negotiation", "open-2");
  ASSERT_TRUE(record);
  // The kept text has the error kind in front here, unlike the amount and listing status failures,
  // which keep only the message.
  EXPECT_EQ(record->response_payload,
            json::Value(json::Object{
                {"error", "Conflict: listing already has an active reservation lease"}}));
  // The losing call must leave the winner alone: the same stored negotiation and the same lease
  // remain.
  EXPECT_EQ(market.stored(first->negotiation_id), *first);
  EXPECT_EQ(market.active_lease(listing_id)->lease_id, "lease_000001");
}

// The listing's earlier negotiation lost its lease to a reject; the new call gets a lease, cannot
// store a second negotiation under the same id, and frees the listing again.
TEST(OpenNegotiation, NegotiationAlreadyExistsCancelsTheNewLease) {
  Marketplace market;
  const std::string listing_id = market.add_listing();
  const auto first = market.open(buyer_agent(), listing_id, 850.0, "open-1");
  ASSERT_TRUE(first);
  // Rejecting releases the lease but leaves the negotiation in the store. Its id comes from the
  // listing id, so it still occupies the one id that a new open on this listing would use.
  ASSERT_TRUE(market.reject(buyer_agent(), first->negotiation_id, "reject-1"));
  ASSERT_FALSE(market.active_lease(listing_id));

  // The lease is taken before the negotiation is stored, so a failure to store has to undo the
  // lease. Otherwise the listing would stay held with no open negotiation behind it.
  EXPECT_EQ(error_text(market.open(buyer_agent(), listing_id, 900.0, "open-2")),
            "Repository Conflict: negotiation already exists");
  EXPECT_FALSE(market.active_lease(listing_id));
  const auto record = market.idempotency_record("buyer-subject", "open_negotiation", "open-2");
  ASSERT_TRUE(record);
  EXPECT_EQ(record->response_payload,
            json::Value(json::Object{{"error", "Conflict: negotiation already exists"}}));
  // The failed open neither revives nor overwrites the rejected negotiation.
  EXPECT_EQ(market.stored(first->negotiation_id).status, NegotiationStatus::Cancelled);
}

// A listing store in which every operation fails with a Storage error. The message of get contains
// quotation marks, to show how the debug form escapes them; insert and search answer with a
// different text, so a call that strayed to them would be noticed.
class FailingListingReads final : public repositories::ListingRepository {
 public:
  repositories::RepositoryResult<contract::ListingSummary> insert(
      const contract::CreateListingRequest&) override {
    return std::unexpected(repositories::RepositoryError::storage("unused"));
  }
  repositories::RepositoryResult<std::optional<contract::ListingSummary>> get(
      std::string_view) override {
    return std::unexpected(repositories::RepositoryError::storage("pool \"timed\" out"));
  }
  repositories::RepositoryResult<contract::SearchResponse> search(
      const contract::SearchRequest&) override {
    return std::unexpected(repositories::RepositoryError::storage("unused"));
  }
};

// A failed listing read is kept on the key in the debug form of the service error.
TEST(OpenNegotiation, ListingReadFailureIsKeptInItsDebugForm) {
  Marketplace market;
  // The open reads listings through search_service, so swapping this handle is enough to make it
  // fail. No listing needs to be added, as the read fails whatever the store holds.
  market.backend.state.search_service = std::make_shared<FailingListingReads>();

  // The returned text is the kept text with Service in front. In both, the quotes inside the
  // message are escaped with backslashes.
  EXPECT_EQ(error_text(market.open(buyer_agent(), "lst_000001", 850.0, "open-1")),
            R"(Service Storage(RepositoryError { kind: Storage, message: "pool \"timed\" out" }))");
  const auto record = market.idempotency_record("buyer-subject", "open_negotiation", "open-1");
  ASSERT_TRUE(record);
  EXPECT_EQ(record->response_payload,
            json::Value(json::Object{
                {"error",
                 R"(Storage(RepositoryError { kind: Storage, message: "pool \"timed\" out" }))"}}));
}

// The record is completed before the events, so a failed event fails the call but the repeat
// replays the negotiation, and no event is made up for it.
TEST(OpenNegotiation, FailedAuditEventFailsTheCallButTheRepeatReplays) {
  Marketplace market;
  const std::string listing_id = market.add_listing();
  market.backend.state.audit_event_repository = std::make_shared<FailingAuditEvents>();

  EXPECT_EQ(error_text(market.open(buyer_agent(), listing_id, 850.0, "open-1")),
            "Repository Storage: audit table is gone");
  // The audit event goes before the outbox event, and its failure ends the call, so nothing is
  // published. The lease is not given back, because the negotiation it belongs to is already
  // stored.
  EXPECT_TRUE(market.outbox_events().empty());
  EXPECT_EQ(market.active_lease(listing_id)->lease_id, "lease_000001");

  // The audit store is still failing at this point, so a successful repeat also shows that a
  // replay appends no audit event.
  const auto repeat = market.open(buyer_agent(), listing_id, 850.0, "open-1");
  ASSERT_TRUE(repeat) << error_text(repeat);
  EXPECT_EQ(*repeat, market.stored("neg_lst_000001"));
  EXPECT_TRUE(market.outbox_events().empty());
}

}  // namespace
