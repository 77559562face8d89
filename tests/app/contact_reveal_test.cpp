// Requesting and approving the seller's contact on a negotiation, and the negotiation's status
// as its participants read it.

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <string_view>

#include "app/support/marketplace_fixture.hpp"
#include "json/record.hpp"
#include "repositories/memory/in_memory_contact_reveal_repository.hpp"
#include "repositories/memory/in_memory_negotiation_repository.hpp"
#include "services/reservations.hpp"

namespace {

using app::test_support::admin;
using app::test_support::buyer_agent;
using app::test_support::error_text;
using app::test_support::FailingAuditEvents;
using app::test_support::ForwardingReveals;
using app::test_support::kLater;
using app::test_support::kNow;
using app::test_support::Marketplace;
using app::test_support::OpenedNegotiation;
using app::test_support::outsider;
using app::test_support::seller;
using contract::NegotiationStatus;
using contract::RevealStatus;
using services::Role;
using services::Scope;

// Buyer, seller and admin may all ask, and the reveal comes out the same whoever does. A fresh
// marketplace for each caller restarts the ids, which is why "rev_000001" can be expected in each
// pass.
TEST(RequestContactReveal, EitherParticipantGetsAPendingRevealForTheBuyerAgent) {
  const std::array<std::pair<std::string_view, services::Claims>, 3> callers = {
      {{"buyer", buyer_agent()}, {"seller", seller()}, {"admin", admin()}}};
  for (const auto& [name, claims] : callers) {
    SCOPED_TRACE(name);
    OpenedNegotiation n;
    Marketplace& market = n.market;
    // Taken after opening and before the request, so that the later comparison shows what the
    // request alone changed.
    const auto before = market.stored(n.negotiation_id);

    const auto reveal = market.request_reveal(claims, n.negotiation_id, "reveal-1");
    ASSERT_TRUE(reveal) << error_text(reveal);
    // The expiry is compared as text: the expected value is the request's time with "+900s"
    // appended, not a computed date. Approval time and phone reference stay empty while the reveal
    // is pending.
    const contract::ContactRevealResponse expected{.reveal_id = "rev_000001",
                                                   .negotiation_id = n.negotiation_id,
                                                   .reveal_status = RevealStatus::Pending,
                                                   .revealed_phone_reference = std::nullopt,
                                                   .expires_at = std::string(kLater) + "+900s",
                                                   .approved_at = std::nullopt,
                                                   .updated_at = std::string(kLater)};
    EXPECT_EQ(*reveal, expected);

    // Asking for a reveal moves the status and the update time, but leaves the version and the
    // offers alone, so it does not count as a new version of the negotiation.
    const auto after = market.stored(n.negotiation_id);
    EXPECT_EQ(after.status, NegotiationStatus::ContactRequested);
    EXPECT_EQ(after.updated_at, kLater);
    EXPECT_EQ(after.version, before.version);
    EXPECT_EQ(after.offer_history, before.offer_history);

    // The record is found by the caller's subject, the operation name and the key together. It
    // must be Completed, since a record left in flight would refuse a repeat instead of replaying
    // the answer.
    const auto record = market.idempotency_record(claims.sub, "request_contact_reveal", "reveal-1");
    ASSERT_TRUE(record);
    EXPECT_EQ(record->state, services::IdempotencyState::Completed);

    // The opening left an event of its own, so the request's is the last one. Its payload holds
    // both the request and the full response, and its actor is whoever called, not the buyer agent
    // of the negotiation.
    const auto audit = market.audit_events().back();
    EXPECT_EQ(audit.entity_type, "contact_reveal");
    EXPECT_EQ(audit.entity_id, "rev_000001");
    EXPECT_EQ(audit.action, "request_contact_reveal");
    EXPECT_EQ(audit.actor_subject, claims.sub);
    EXPECT_EQ(audit.idempotency_key, "reveal-1");
    EXPECT_EQ(json::to_compact(audit.payload.value()),
              R"({"request":{"idempotency_key":"reveal-1"},"response":)" +
                  json::to_compact(json::to_value(expected)) + "}");
    // Outbox readers get a smaller payload than the audit trail: the two ids and the reveal's
    // status, without expiry or times.
    const auto outbox = market.outbox_events().back();
    EXPECT_EQ(outbox.topic, "contact_reveal.requested");
    EXPECT_EQ(outbox.aggregate_type, "contact_reveal");
    EXPECT_EQ(outbox.aggregate_id, "rev_000001");
    EXPECT_EQ(json::to_compact(outbox.payload.value()),
              R"({"negotiation_id":"neg_lst_000001","reveal_id":"rev_000001","status":"pending"})");
  }
}

// A replay returns the answer stored for the key, not the present state: it still reads pending
// although the seller has approved in between.
TEST(RequestContactReveal, RepeatWithTheSameKeyReplaysEvenAfterApproval) {
  OpenedNegotiation n;
  Marketplace& market = n.market;
  const auto first = market.request_reveal(buyer_agent(), n.negotiation_id, "reveal-1");
  ASSERT_TRUE(first) << error_text(first);
  ASSERT_TRUE(market.approve(seller(), first->reveal_id));
  const auto events = market.audit_events().size();

  // The later time passed here must leave no trace, as the replayed text has to equal the first
  // answer to the letter.
  const auto replay =
      market.request_reveal(buyer_agent(), n.negotiation_id, "reveal-1", "2026-03-02T00:00:00Z");
  ASSERT_TRUE(replay) << error_text(replay);
  EXPECT_EQ(json::to_compact_text(*replay), json::to_compact_text(*first));
  EXPECT_EQ(market.audit_events().size(), events);
  // Had the replay run the request again, the status would have gone back to ContactRequested, as
  // it does for a new key.
  EXPECT_EQ(market.stored(n.negotiation_id).status, NegotiationStatus::ContactRevealed);
}

// A negotiation has one reveal. A request under another key, here even from the other participant,
// gets that same reveal back with its approval intact, but it runs as a real request: the
// negotiation returns to ContactRequested and a new event is sent.
TEST(RequestContactReveal, NewKeyGetsTheSameRevealAndSetsTheStatusAgain) {
  OpenedNegotiation n;
  Marketplace& market = n.market;
  const auto first = market.request_reveal(buyer_agent(), n.negotiation_id, "reveal-1");
  ASSERT_TRUE(first);
  ASSERT_TRUE(market.approve(seller(), first->reveal_id));

  const auto second =
      market.request_reveal(seller(), n.negotiation_id, "reveal-2", "2026-03-01T11:00:00Z");
  ASSERT_TRUE(second) << error_text(second);
  EXPECT_EQ(second->reveal_id, first->reveal_id);
  EXPECT_EQ(second->reveal_status, RevealStatus::Approved);
  EXPECT_EQ(market.stored(n.negotiation_id).status, NegotiationStatus::ContactRequested);
  EXPECT_EQ(market.outbox_events().back().topic, "contact_reveal.requested");
  // The topic says requested while the payload says approved, because the payload carries the
  // reveal's own status and not that of the request.
  EXPECT_EQ(json::to_compact(market.outbox_events().back().payload.value()),
            R"({"negotiation_id":"neg_lst_000001","reveal_id":"rev_000001","status":"approved"})");
}

TEST(RequestContactReveal, NeedsAnActiveLeaseButNotAnOpenNegotiation) {
  {
    OpenedNegotiation n;
    // Rejecting ends the lease, and the request is refused for the missing lease, not for the
    // negotiation's status; the accepted negotiation below shows the difference.
    ASSERT_TRUE(n.market.reject(buyer_agent(), n.negotiation_id, "reject-1"));
    EXPECT_EQ(error_text(n.market.request_reveal(buyer_agent(), n.negotiation_id, "reveal-1")),
              "Repository Conflict: reservation required before contact reveal");
    // The refusal leaves no idempotency record, so the key is not used up by it.
    EXPECT_FALSE(
        n.market.idempotency_record("buyer-subject", "request_contact_reveal", "reveal-1"));
  }
  {
    // An accepted negotiation keeps its lease, and may still ask.
    OpenedNegotiation n;
    ASSERT_TRUE(n.market.accept(seller(), n.negotiation_id, "accept-1"));
    const auto reveal = n.market.request_reveal(buyer_agent(), n.negotiation_id, "reveal-1");
    ASSERT_TRUE(reveal) << error_text(reveal);
    EXPECT_EQ(n.market.stored(n.negotiation_id).status, NegotiationStatus::ContactRequested);
  }
}

TEST(RequestContactReveal, RefusalsComeInTheirOrder) {
  // This caller keeps the role and loses the scope, while `searcher` below keeps the scopes and
  // changes the role, so the two meet different refusals.
  services::Claims without_scope = buyer_agent();
  without_scope.scopes = {Scope::NegotiationRead};
  services::Claims searcher = buyer_agent();
  searcher.roles = {Role::BuyerSearcher};
  struct Case {
    std::string_view name;
    services::Claims claims;
    std::string_view negotiation_id;
    std::string_view key;
    std::string_view error;
  };
  // The cases name "neg_lst_000001" outright because each pass opens one negotiation in a new
  // marketplace, which gives it that id. A key made of a blank is refused like an empty one.
  const std::array<Case, 6> cases = {{
      {"no negotiation", buyer_agent(), "neg_nothing", "k",
       "Repository NotFound: negotiation not found"},
      {"no scope", without_scope, "neg_lst_000001", "k",
       "Authz MissingScope: missing required scope: NegotiationRevealRequest"},
      {"no role", searcher, "neg_lst_000001", "k",
       "Authz MissingRole: missing required role for RequestContactReveal"},
      {"outsider", outsider(), "neg_lst_000001", "k",
       "Authz OwnershipMismatch: caller is not an authorized negotiation participant"},
      {"empty key", buyer_agent(), "neg_lst_000001", "",
       "Idempotency Validation: idempotency_key must not be empty"},
      {"blank key", buyer_agent(), "neg_lst_000001", " ",
       "Idempotency Validation: idempotency_key must not be empty"},
  }};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OpenedNegotiation n;
    EXPECT_EQ(error_text(n.market.request_reveal(c.claims, c.negotiation_id, c.key)), c.error);
    EXPECT_EQ(n.market.stored(n.negotiation_id).status, NegotiationStatus::Reserved);
    // The single event is the one from the opening; a refused request adds none and leaves the
    // negotiation Reserved.
    EXPECT_EQ(n.market.audit_events().size(), 1u);
  }
}

// The same caller uses one key for two negotiations. The negotiation is part of what the
// fingerprint covers, so the second use is a conflict and does not replay the first negotiation's
// reveal.
TEST(RequestContactReveal, SameKeyForAnotherNegotiationIsAFingerprintConflict) {
  Marketplace market;
  const auto first = market.open(buyer_agent(), market.add_listing("Laptop A"), 850.0, "open-1");
  const auto second = market.open(buyer_agent(), market.add_listing("Laptop B"), 850.0, "open-2");
  ASSERT_TRUE(first && second);
  ASSERT_TRUE(market.request_reveal(buyer_agent(), first->negotiation_id, "reveal-1"));
  EXPECT_EQ(error_text(market.request_reveal(buyer_agent(), second->negotiation_id, "reveal-1")),
            "Idempotency Conflict: idempotency key reused with a different request fingerprint");
}

// Stands in front of a working store, handed over through the inherited constructor, and fails the
// request step alone.
class FailingRevealRequest final : public ForwardingReveals {
 public:
  using ForwardingReveals::ForwardingReveals;

  repositories::RepositoryResult<contract::ContactRevealResponse> request(
      std::string_view, repositories::SeenNegotiation, std::string_view, std::string_view,
      std::string_view) override {
    return std::unexpected(repositories::RepositoryError::storage("connection reset"));
  }
};

// The reveal and the status change are one step before the events: when it fails, it leaves
// neither them nor an event, and the record stays in flight.
TEST(RequestContactReveal, FailedRevealStepLeavesNoRevealAndNoEvent) {
  OpenedNegotiation n;
  // A reference to the pointer inside the back end's state: assigning to it swaps the store that
  // the code under test uses. `healthy` is a copy, which keeps the real store alive and lets the
  // test look into it meanwhile.
  auto& reveals = n.market.backend.state.contact_reveal_repository;
  const auto healthy = reveals;
  reveals = std::make_shared<FailingRevealRequest>(healthy);

  EXPECT_EQ(error_text(n.market.request_reveal(buyer_agent(), n.negotiation_id, "reveal-1")),
            "Repository Storage: connection reset");
  // The result holds an optional; the dereference opens the result, and the check is that the
  // optional inside is empty.
  EXPECT_FALSE(*healthy->get_by_negotiation(n.negotiation_id));
  EXPECT_EQ(n.market.stored(n.negotiation_id).status, NegotiationStatus::Reserved);
  EXPECT_EQ(n.market.outbox_events().back().topic, "negotiation.opened");
  EXPECT_EQ(n.market.audit_events().size(), 1u);

  // Even with the working store back, the same key stays refused: the failure came after the key
  // was taken and did not release it, so a retry neither runs the step nor replays an answer.
  reveals = healthy;
  EXPECT_EQ(error_text(n.market.request_reveal(buyer_agent(), n.negotiation_id, "reveal-1")),
            "Idempotency Conflict: idempotency key is still in flight");
  EXPECT_EQ(n.market.stored(n.negotiation_id).status, NegotiationStatus::Reserved);
}

TEST(ApproveContactReveal, SellerApprovesAndTheContactIsRevealed) {
  OpenedNegotiation n;
  Marketplace& market = n.market;
  const auto requested = market.request_reveal(buyer_agent(), n.negotiation_id, "reveal-1");
  ASSERT_TRUE(requested);
  // Taken after the request, so the version and offers compared below cover the approval alone.
  const auto before = market.stored(n.negotiation_id);

  const auto approved = market.approve(seller(), requested->reveal_id);
  ASSERT_TRUE(approved) << error_text(approved);
  EXPECT_EQ(approved->reveal_status, RevealStatus::Approved);
  EXPECT_EQ(approved->revealed_phone_reference, "phone_ref_stub");
  ASSERT_TRUE(approved->approved_at);
  // One reading of the clock serves both fields, and the same text is expected below in the
  // negotiation, the audit event and the outbox event. Approval does not extend the expiry set by
  // the request.
  EXPECT_EQ(approved->approved_at, approved->updated_at);
  EXPECT_EQ(approved->expires_at, requested->expires_at);
  // Unlike a request, an approval is given no time by the test, so the value cannot be known
  // beforehand. Its form is checked instead, 20 characters ending in "Z", and then it becomes the
  // expected time for the rest.
  const std::string now = approved->updated_at;
  EXPECT_EQ(now.size(), std::string_view("2026-03-01T10:00:00Z").size());
  EXPECT_TRUE(now.ends_with("Z"));

  const auto after = market.stored(n.negotiation_id);
  EXPECT_EQ(after.status, NegotiationStatus::ContactRevealed);
  EXPECT_EQ(after.updated_at, now);
  EXPECT_EQ(after.version, before.version);
  EXPECT_EQ(after.offer_history, before.offer_history);

  const auto audit = market.audit_events().back();
  EXPECT_EQ(audit.action, "approve_contact_reveal");
  EXPECT_EQ(audit.entity_type, "contact_reveal");
  EXPECT_EQ(audit.entity_id, requested->reveal_id);
  // An approval takes no idempotency key, so the event has none and its payload holds a response
  // but no request part.
  EXPECT_EQ(audit.idempotency_key, std::nullopt);
  EXPECT_EQ(audit.created_at, now);
  EXPECT_EQ(json::to_compact(audit.payload.value()),
            R"({"response":)" + json::to_compact(json::to_value(*approved)) + "}");
  const auto outbox = market.outbox_events().back();
  EXPECT_EQ(outbox.topic, "contact_reveal.approved");
  EXPECT_EQ(outbox.created_at, now);
  EXPECT_EQ(json::to_compact(outbox.payload.value()),
            R"({"negotiation_id":"neg_lst_000001","reveal_id":"rev_000001",)"
            R"("revealed_phone_reference":"phone_ref_stub","status":"approved"})");

  // The buyer agent, who did not approve, sees the new status and the reveal's id on reading the
  // negotiation.
  const auto status = market.status(buyer_agent(), n.negotiation_id);
  ASSERT_TRUE(status) << error_text(status);
  EXPECT_EQ(status->status, NegotiationStatus::ContactRevealed);
  EXPECT_EQ(status->reveal_id, "rev_000001");
}

// With no key to replay by, a repeated approval is an error and does not return the first answer.
// The whole stored negotiation is compared, so even a changed update time would show.
TEST(ApproveContactReveal, SecondApprovalIsRefusedAndTouchesNothing) {
  OpenedNegotiation n;
  Marketplace& market = n.market;
  const auto requested = market.request_reveal(buyer_agent(), n.negotiation_id, "reveal-1");
  ASSERT_TRUE(market.approve(seller(), requested->reveal_id));
  const auto negotiation = market.stored(n.negotiation_id);
  const auto events = market.audit_events().size();

  EXPECT_EQ(error_text(market.approve(seller(), requested->reveal_id)),
            "Repository Conflict: contact reveal is not pending");
  EXPECT_EQ(market.stored(n.negotiation_id), negotiation);
  EXPECT_EQ(market.audit_events().size(), events);
  // The outbox is measured against the audit count, which works because opening, request and
  // approval are expected to leave as many events in one as in the other.
  EXPECT_EQ(market.outbox_events().size(), events);
}

// The events come after the approval and its status change, and nothing undoes them: when the
// audit event fails, the reveal stays approved and the negotiation revealed, and no event is
// recorded; a retry is refused by the reveal store, so the missing events are not made up.
TEST(ApproveContactReveal, FailedAuditEventKeepsTheApprovalAndItsStatus) {
  OpenedNegotiation n;
  Marketplace& market = n.market;
  const auto requested = market.request_reveal(buyer_agent(), n.negotiation_id, "reveal-1");
  ASSERT_TRUE(requested);
  // Not const, because this snapshot is later edited into the expected record.
  auto negotiation = market.stored(n.negotiation_id);
  const auto outbox = market.outbox_events().size();
  // Again a reference into the state, so that the failing store takes effect for the approval and
  // the real one can be put back afterwards.
  auto& audit_events = market.backend.state.audit_event_repository;
  const auto healthy = audit_events;
  audit_events = std::make_shared<FailingAuditEvents>();

  EXPECT_EQ(error_text(market.approve(seller(), requested->reveal_id)),
            "Repository Storage: audit table is gone");
  audit_events = healthy;
  // The first dereference opens the repository result, the second the optional inside it.
  const auto reveal = **market.backend.state.contact_reveal_repository->get(requested->reveal_id);
  EXPECT_EQ(reveal.reveal_status, RevealStatus::Approved);
  // Just these two fields are moved on from the snapshot; comparing whole records then shows that
  // nothing else changed. The time comes from the reveal, since both were stamped with the same
  // one.
  negotiation.status = NegotiationStatus::ContactRevealed;
  negotiation.updated_at = reveal.updated_at;
  EXPECT_EQ(market.stored(n.negotiation_id), negotiation);
  EXPECT_EQ(market.outbox_events().size(), outbox);

  EXPECT_EQ(error_text(market.approve(seller(), requested->reveal_id)),
            "Repository Conflict: contact reveal is not pending");
  EXPECT_EQ(market.stored(n.negotiation_id), negotiation);
  EXPECT_EQ(market.outbox_events().size(), outbox);
}

// Four callers each lack one thing. The buyer is given the scope so that the role is what stops
// it, and the seller without scope keeps the role. A seller account that differs and one that is
// absent end in the same ownership refusal.
TEST(ApproveContactReveal, OnlyTheListingsSellerOrAnAdminMayApprove) {
  services::Claims buyer_with_scope = buyer_agent();
  buyer_with_scope.scopes.push_back(Scope::RevealApprove);
  services::Claims seller_without_scope = seller();
  seller_without_scope.scopes = {Scope::NegotiationRead};
  services::Claims seller_without_account = seller();
  seller_without_account.seller_account_id.reset();
  services::Claims admin_with_scope = admin();
  admin_with_scope.scopes = {Scope::RevealApprove};
  struct Case {
    std::string_view name;
    services::Claims claims;
    std::string_view outcome;
  };
  // error_text gives "success" for a result without error, so refusals and successes share one
  // column. The admin passes with the scope alone and needs no seller account of the listing.
  const std::array<Case, 6> cases = {{
      {"buyer", buyer_with_scope,
       "Authz MissingRole: missing required role for ApproveContactReveal"},
      {"no scope", seller_without_scope,
       "Authz MissingScope: missing required scope: RevealApprove"},
      {"other seller", seller("seller-acct-2"),
       "Authz OwnershipMismatch: caller does not own the seller account"},
      {"no account", seller_without_account,
       "Authz OwnershipMismatch: caller does not own the seller account"},
      {"seller", seller(), "success"},
      {"admin", admin_with_scope, "success"},
  }};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A reveal can be approved once, so each caller needs a pending one of its own.
    OpenedNegotiation n;
    const auto requested = n.market.request_reveal(buyer_agent(), n.negotiation_id, "reveal-1");
    ASSERT_TRUE(requested);
    EXPECT_EQ(error_text(n.market.approve(c.claims, requested->reveal_id)), c.outcome);
  }
}

TEST(ApproveContactReveal, MissingRecordsAreNotFoundAndTheRevealStaysPending) {
  Marketplace market;
  EXPECT_EQ(error_text(market.approve(seller(), "rev_000404")),
            "Repository NotFound: contact reveal not found");

  // A reveal whose negotiation this back end never stored: its reveal store moves another's.
  const contract::NegotiationResponse gone{.negotiation_id = "neg_lst_gone",
                                           .listing_id = "lst_gone",
                                           .buyer_agent_id = "agent-1",
                                           .status = NegotiationStatus::ContactRequested,
                                           .offer_currency = "USD",
                                           .latest_offer_amount = 10.0,
                                           .version = 1,
                                           .updated_at = std::string(kNow)};
  // The reveal store is built on a negotiation store of its own, where `gone` exists, while the
  // back end's store lacks it. The request thus succeeds, and the approval then finds a reveal
  // that leads nowhere.
  const auto elsewhere = std::make_shared<repositories::InMemoryNegotiationRepository>();
  ASSERT_TRUE(elsewhere->create(gone, "k0", kNow));
  market.backend.state.contact_reveal_repository =
      std::make_shared<repositories::InMemoryContactRevealRepository>(elsewhere);
  // The status and version passed as seen are those `gone` was created with.
  const auto orphan = market.backend.state.contact_reveal_repository->request(
      "neg_lst_gone", {.status = NegotiationStatus::ContactRequested, .version = 1}, "agent-1", "k",
      kNow);
  ASSERT_TRUE(orphan);
  EXPECT_EQ(error_text(market.approve(seller(), orphan->reveal_id)),
            "Repository NotFound: negotiation not found");

  // A reveal whose negotiation's listing is gone.
  ASSERT_TRUE(market.backend.state.negotiation_repository->create(gone, "k0", kNow));
  // The negotiation is now found in the back end, so the lookup gets one step further and stops at
  // "lst_gone", which was not added as a listing.
  EXPECT_EQ(error_text(market.approve(seller(), orphan->reveal_id)),
            "Repository NotFound: listing not found");
  // Both failed approvals stopped before the reveal was touched, so it could still be approved
  // later.
  EXPECT_EQ(
      (*market.backend.state.contact_reveal_repository->get(orphan->reveal_id))->reveal_status,
      RevealStatus::Pending);
}

// The negotiation's status is not tested: a cancelled negotiation's pending reveal is approved
// and the negotiation ends contact_revealed.
TEST(ApproveContactReveal, NegotiationInAnyStatusEndsRevealed) {
  OpenedNegotiation n;
  const auto requested = n.market.request_reveal(buyer_agent(), n.negotiation_id, "reveal-1");
  // Set directly in the repository, past the service and its rules, so that the lease and the
  // reveal stay as they were.
  ASSERT_TRUE(n.market.backend.state.negotiation_repository->set_status(
      n.negotiation_id, NegotiationStatus::Cancelled, kLater));

  ASSERT_TRUE(n.market.approve(seller(), requested->reveal_id));
  EXPECT_EQ(n.market.stored(n.negotiation_id).status, NegotiationStatus::ContactRevealed);
}

TEST(GetNegotiationStatus, ParticipantsReadTheCurrentLeaseAndReveal) {
  OpenedNegotiation n;
  Marketplace& market = n.market;
  // One negotiation serves the three callers, as reading leaves nothing behind. Before any request
  // there is a lease and no reveal id.
  for (const services::Claims& claims : {buyer_agent(), seller(), admin()}) {
    SCOPED_TRACE(claims.sub);
    const auto status = market.status(claims, n.negotiation_id);
    ASSERT_TRUE(status) << error_text(status);
    EXPECT_EQ(status->reservation_lease_id, "lease_000001");
    EXPECT_EQ(status->reveal_id, std::nullopt);
    EXPECT_EQ(status->status, NegotiationStatus::Reserved);
  }

  const auto requested = market.request_reveal(buyer_agent(), n.negotiation_id, "reveal-1");
  ASSERT_TRUE(requested);
  EXPECT_EQ(market.status(buyer_agent(), n.negotiation_id)->reveal_id, "rev_000001");

  // The lease is looked up afresh, whatever the stored record says.
  ASSERT_TRUE(services::reservations::cancel_lease(*market.backend.state.reservation_repository,
                                                   "lease_000001", kLater));
  const auto status = market.status(seller(), n.negotiation_id);
  ASSERT_TRUE(status);
  // The answer leaves the cancelled lease out, though the stored negotiation still names it. Code
  // that needs to know whether a lease is active must not rely on the stored field.
  EXPECT_EQ(status->reservation_lease_id, std::nullopt);
  EXPECT_EQ(market.stored(n.negotiation_id).reservation_lease_id, "lease_000001");

  // Reading changes nothing.
  const auto events = market.audit_events().size();
  const auto stored = market.stored(n.negotiation_id);
  ASSERT_TRUE(market.status(seller(), n.negotiation_id));
  EXPECT_EQ(market.stored(n.negotiation_id), stored);
  EXPECT_EQ(market.audit_events().size(), events);
}

TEST(GetNegotiationStatus, MissingRecordsComeBeforeTheRefusal) {
  Marketplace market;
  // Has a subject but no roles or scopes, so any permission check would refuse it.
  services::Claims nobody{.sub = "nobody"};
  // Not found in spite of the missing scope: the record is looked up before the caller is checked.
  // An empty id takes the same path and gets no validation error of its own.
  EXPECT_EQ(error_text(market.status(nobody, "neg_nothing")),
            "Repository NotFound: negotiation not found");
  EXPECT_EQ(error_text(market.status(nobody, "")), "Repository NotFound: negotiation not found");
  // Once the negotiation exists, the same caller is refused for the scope. This opening also
  // creates "neg_lst_000001", which the checks below rely on.
  EXPECT_EQ(
      error_text(market.status(
          nobody, market.open(buyer_agent(), market.add_listing(), 1.0, "open-1")->negotiation_id)),
      "Authz MissingScope: missing required scope: NegotiationRead");
  EXPECT_EQ(error_text(market.status(outsider(), "neg_lst_000001")),
            "Authz OwnershipMismatch: caller is not an authorized negotiation participant");
  // Keeps the buyer's subject and scopes and changes the role, so being a participant is not
  // enough to read the status.
  services::Claims searcher = buyer_agent();
  searcher.roles = {Role::BuyerSearcher};
  EXPECT_EQ(error_text(market.status(searcher, "neg_lst_000001")),
            "Authz MissingRole: missing required role for GetNegotiationStatus");
}

}  // namespace
