// Offers, accepts and rejects on an open negotiation: the history and versions they leave, the
// lease, their events, their conflicts and refusals, and their idempotency.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/support/marketplace_fixture.hpp"
#include "json/record.hpp"
#include "services/reservations.hpp"

namespace {

using app::test_support::admin;
using app::test_support::buyer_agent;
using app::test_support::error_text;
using app::test_support::ForwardingLeases;
using app::test_support::ForwardingNegotiations;
using app::test_support::kLater;
using app::test_support::kNow;
using app::test_support::Marketplace;
using app::test_support::OpenedNegotiation;
using app::test_support::outsider;
using app::test_support::seller;
using contract::HistoryEntryType;
using contract::NegotiationResponse;
using contract::NegotiationStatus;
using services::Role;
using services::Scope;

// Drives offers, accepts and rejects through the Marketplace helper, mostly on an
// OpenedNegotiation that starts at version 1 with one history entry, one audit event, one outbox
// event and the lease lease_000001. After a move the tests compare the returned response with what
// was left behind: the stored negotiation, the active lease, the idempotency record and the two
// event lists. Refusals are compared as whole error texts, which also pins which check answers
// first when several would fail. Tests of races and storage failures replace a repository pointer
// in the back end's state with a forwarding wrapper. The failure tests put the real store back
// before retrying or looking at what was left.
std::vector<std::string> topics(const Marketplace& market) {
  std::vector<std::string> out;
  for (const auto& event : market.outbox_events()) out.push_back(event.topic);
  return out;
}

TEST(Negotiation, CounterOffersFromBothSidesThenAccept) {
  OpenedNegotiation n;
  Marketplace& market = n.market;

  // The opening offer is version 1, so this first counter gives version 2. No currency is passed
  // here, yet the offer is recorded in USD.
  const auto counter =
      market.offer(seller(), n.negotiation_id, 950.0, "seller-1", "2026-03-01T10:01:00Z");
  ASSERT_TRUE(counter) << error_text(counter);
  EXPECT_EQ(counter->status, NegotiationStatus::Countered);
  EXPECT_EQ(counter->version, 2u);
  EXPECT_EQ(counter->latest_offer_amount, 950.0);

  // The currency may change between offers: this one is in EUR after two in USD. 900.5 has an
  // exact binary form, so the plain equality tests on the amount below hold.
  const auto buyer_counter = market.offer(buyer_agent(), n.negotiation_id, 900.5, "buyer-2",
                                          "2026-03-01T10:02:00Z", "EUR");
  ASSERT_TRUE(buyer_counter) << error_text(buyer_counter);
  EXPECT_EQ(buyer_counter->version, 3u);
  EXPECT_EQ(buyer_counter->offer_currency, "EUR");

  // An accept names no amount or currency. Both come from the latest offer, here the buyer's 900.5
  // EUR, and not from the opening 850 USD.
  const auto accepted =
      market.accept(seller(), n.negotiation_id, "accept-1", "2026-03-01T10:03:00Z");
  ASSERT_TRUE(accepted) << error_text(accepted);
  EXPECT_EQ(accepted->status, NegotiationStatus::Closed);
  EXPECT_EQ(accepted->version, 4u);
  EXPECT_EQ(accepted->final_offer_amount, 900.5);
  EXPECT_EQ(accepted->latest_offer_amount, 900.5);
  EXPECT_EQ(accepted->updated_at, "2026-03-01T10:03:00Z");
  // The whole stored negotiation must equal the response, so a field changed in only one of the
  // two is caught, even one not named above.
  EXPECT_EQ(market.stored(n.negotiation_id), *accepted);

  struct Entry {
    std::string_view id;
    HistoryEntryType type;
    std::string_view currency;
    double amount;
    std::string_view subject;
    std::string_view role;
    std::string_view key;
    NegotiationStatus status;
    std::string_view at;
  };
  // An entry id is the negotiation id, the kind of move and the version the move produced: the
  // accept that follows three offers is accept-4. The status is the one after the move, so the
  // opening entry says Reserved and the counters say Countered.
  const std::array<Entry, 4> history = {{
      {"neg_lst_000001-offer-1", HistoryEntryType::Offer, "USD", 850.0, "buyer-subject",
       "BuyerNegotiator", "open-1", NegotiationStatus::Reserved, kNow},
      {"neg_lst_000001-offer-2", HistoryEntryType::Offer, "USD", 950.0, "seller-subject",
       "SellerNegotiator", "seller-1", NegotiationStatus::Countered, "2026-03-01T10:01:00Z"},
      {"neg_lst_000001-offer-3", HistoryEntryType::Offer, "EUR", 900.5, "buyer-subject",
       "BuyerNegotiator", "buyer-2", NegotiationStatus::Countered, "2026-03-01T10:02:00Z"},
      {"neg_lst_000001-accept-4", HistoryEntryType::Accept, "EUR", 900.5, "seller-subject",
       "SellerNegotiator", "accept-1", NegotiationStatus::Closed, "2026-03-01T10:03:00Z"},
  }};
  // This must stop the test on a mismatch, because the loop indexes the returned history by the
  // table's size and would read past the end of a shorter one.
  ASSERT_EQ(accepted->offer_history.size(), history.size());
  for (std::size_t i = 0; i < history.size(); ++i) {
    SCOPED_TRACE(i);
    const auto& entry = accepted->offer_history[i];
    EXPECT_EQ(entry.entry_id, history[i].id);
    EXPECT_EQ(entry.entry_type, history[i].type);
    EXPECT_EQ(entry.offer_currency, history[i].currency);
    EXPECT_EQ(entry.offer_amount, history[i].amount);
    EXPECT_EQ(entry.actor_subject, history[i].subject);
    EXPECT_EQ(entry.actor_role, history[i].role);
    EXPECT_EQ(entry.idempotency_key, history[i].key);
    EXPECT_EQ(entry.resulting_status, history[i].status);
    EXPECT_EQ(entry.created_at, history[i].at);
  }

  // Accepting leaves the lease in place.
  EXPECT_EQ(market.active_lease(n.listing_id)->lease_id, "lease_000001");

  // Index 0 is the opening, 1 and 2 are the counters and 3 is the accept. The size is asserted
  // first because the lines below index the list directly.
  const auto audit = market.audit_events();
  ASSERT_EQ(audit.size(), 4u);
  EXPECT_EQ(audit[1].action, "submit_offer");
  EXPECT_EQ(audit[1].actor_subject, "seller-subject");
  EXPECT_EQ(audit[1].actor_role, "SellerNegotiator");
  EXPECT_EQ(audit[1].idempotency_key, "seller-1");
  // The payload is compared as text, so the order of the keys and the form of the number (950.0,
  // not 950) count too. An offer's audit payload holds both the request and the full response.
  EXPECT_EQ(json::to_compact(audit[1].payload.value()),
            R"({"request":{"idempotency_key":"seller-1","offer_amount":950.0,)"
            R"("offer_currency":"USD"},"response":)" +
                json::to_compact(json::to_value(*counter)) + "}");
  EXPECT_EQ(audit[3].action, "accept_negotiation");
  EXPECT_EQ(audit[3].entity_id, n.negotiation_id);
  // An accept's audit payload has a response but no request member, unlike the offer's above.
  EXPECT_EQ(json::to_compact(audit[3].payload.value()),
            R"({"response":)" + json::to_compact(json::to_value(*accepted)) + "}");

  EXPECT_EQ(topics(market),
            (std::vector<std::string>{"negotiation.opened", "negotiation.offer_submitted",
                                      "negotiation.offer_submitted", "negotiation.accepted"}));
  const auto outbox = market.outbox_events();
  // Index 2 is the buyer's counter, so the amount is 900.5 and not the seller's 950. The event
  // carries only the id, the status and the amount, not the full response that the audit keeps.
  EXPECT_EQ(json::to_compact(outbox[2].payload.value()),
            R"({"latest_offer_amount":900.5,"negotiation_id":"neg_lst_000001",)"
            R"("status":"countered"})");
  // The closing event names its amount final_offer_amount, where an offer's event says
  // latest_offer_amount. A consumer has to read a different key for each topic.
  EXPECT_EQ(json::to_compact(outbox[3].payload.value()),
            R"({"final_offer_amount":900.5,"negotiation_id":"neg_lst_000001","status":"closed"})");
  // The event bears the time passed to the accept, not the time at which the negotiation was
  // opened.
  EXPECT_EQ(outbox[3].created_at, "2026-03-01T10:03:00Z");
}

TEST(Negotiation, RejectCancelsAndReleasesTheLease) {
  OpenedNegotiation n;
  Marketplace& market = n.market;

  const auto rejected = market.reject(seller(), n.negotiation_id, "reject-1");
  ASSERT_TRUE(rejected) << error_text(rejected);
  EXPECT_EQ(rejected->status, NegotiationStatus::Cancelled);
  EXPECT_EQ(rejected->version, 2u);
  // A reject settles no price, so the final amount stays empty although an offer of 850 was on the
  // table.
  EXPECT_EQ(rejected->final_offer_amount, std::nullopt);
  ASSERT_EQ(rejected->offer_history.size(), 2u);
  EXPECT_EQ(rejected->offer_history[1].entry_id, "neg_lst_000001-reject-2");
  EXPECT_EQ(rejected->offer_history[1].entry_type, HistoryEntryType::Reject);
  EXPECT_EQ(rejected->offer_history[1].idempotency_key, "reject-1");

  EXPECT_FALSE(market.active_lease(n.listing_id));
  // Finding no active lease covers only the reading side. Taking a new one for another negotiation
  // shows that the store also accepts the listing again.
  const auto lease = services::reservations::create_lease(
      *market.backend.state.reservation_repository, repositories::LeaseListingId(n.listing_id),
      repositories::LeaseNegotiationId("neg_other"), "agent-2", kLater, 60);
  EXPECT_TRUE(lease) << "the listing is free for a new lease";

  const auto audit = market.audit_events();
  // The opening has already written one event to each list, so back() has an element even if the
  // reject recorded nothing; the action would then be the wrong one and this line would fail.
  EXPECT_EQ(audit.back().action, "reject_negotiation");
  EXPECT_EQ(json::to_compact(audit.back().payload.value()),
            R"({"response":)" + json::to_compact(json::to_value(*rejected)) + "}");
  EXPECT_EQ(json::to_compact(market.outbox_events().back().payload.value()),
            R"({"negotiation_id":"neg_lst_000001","status":"cancelled"})");
  EXPECT_EQ(market.outbox_events().back().topic, "negotiation.rejected");
}

TEST(Negotiation, RejectWithoutLeaseAndOnAnInactiveListingStillCancels) {
  OpenedNegotiation n;
  Marketplace& market = n.market;
  ASSERT_TRUE(services::reservations::cancel_lease(*market.backend.state.reservation_repository,
                                                   "lease_000001", kLater));
  // With the lease gone as well, both conditions that would stop an accept are now in place. A
  // reject needs neither, so a negotiation can still be ended after its listing was sold.
  market.listings->set_status(n.listing_id, contract::ListingStatus::Sold);

  const auto rejected = market.reject(buyer_agent(), n.negotiation_id, "reject-1");
  ASSERT_TRUE(rejected) << error_text(rejected);
  EXPECT_EQ(rejected->status, NegotiationStatus::Cancelled);
}

// The lease is found by the listing, so a reject releases whichever lease holds the listing.
TEST(Negotiation, RejectReleasesALeaseTakenForAnotherNegotiation) {
  OpenedNegotiation n;
  Marketplace& market = n.market;
  auto& leases = *market.backend.state.reservation_repository;
  // The original lease has to go first, so that the listing's active lease is the one belonging to
  // neg_other when the reject looks it up.
  ASSERT_TRUE(services::reservations::cancel_lease(leases, "lease_000001", kLater));
  ASSERT_TRUE(services::reservations::create_lease(
      leases, repositories::LeaseListingId(n.listing_id),
      repositories::LeaseNegotiationId("neg_other"), "agent-2", kLater, 60));

  ASSERT_TRUE(market.reject(buyer_agent(), n.negotiation_id, "reject-1"));
  EXPECT_FALSE(market.active_lease(n.listing_id));
}

TEST(Negotiation, MovesOnANegotiationThatTakesNoMoreAreConflicts) {
  const std::array<NegotiationStatus, 4> final_states = {
      NegotiationStatus::ContactRequested, NegotiationStatus::ContactRevealed,
      NegotiationStatus::Closed, NegotiationStatus::Cancelled};
  for (const NegotiationStatus status : final_states) {
    SCOPED_TRACE(static_cast<int>(status));
    // Each state gets a fresh market, so nothing done under one state can affect the checks of the
    // next.
    OpenedNegotiation n;
    Marketplace& market = n.market;
    // The state is set directly in the repository, without a move. That adds no version, which is
    // why version 1 is still expected at the end of the loop.
    ASSERT_TRUE(
        market.backend.state.negotiation_repository->set_status(n.negotiation_id, status, kLater));

    EXPECT_EQ(error_text(market.offer(buyer_agent(), n.negotiation_id, 900.0, "k")),
              "Repository Conflict: negotiation cannot accept new offers in current state");
    EXPECT_EQ(error_text(market.accept(buyer_agent(), n.negotiation_id, "k")),
              "Repository Conflict: negotiation cannot be accepted in current state");
    EXPECT_EQ(error_text(market.reject(buyer_agent(), n.negotiation_id, "k")),
              "Repository Conflict: negotiation cannot be rejected in current state");

    // The offer's state test comes before authorization, the accept's and reject's after it.
    EXPECT_EQ(error_text(market.offer(outsider(), n.negotiation_id, 900.0, "k")),
              "Repository Conflict: negotiation cannot accept new offers in current state");
    constexpr std::string_view kNotParticipant =
        "Authz OwnershipMismatch: caller is not an authorized negotiation participant";
    // The same outsider gets the state conflict from an offer but the ownership error here, so
    // swapping the two checks in either kind of move would fail this test.
    EXPECT_EQ(error_text(market.accept(outsider(), n.negotiation_id, "k")), kNotParticipant);
    EXPECT_EQ(error_text(market.reject(outsider(), n.negotiation_id, "k")), kNotParticipant);

    // A refused move takes no key, so the caller may use the same key again once the move is
    // possible.
    EXPECT_FALSE(market.idempotency_record("buyer-subject", "submit_offer", "k"));
    EXPECT_EQ(market.stored(n.negotiation_id).version, 1u);
  }
}

TEST(Negotiation, EveryEarlierStateTakesMoves) {
  const std::array<NegotiationStatus, 4> states = {
      NegotiationStatus::Open, NegotiationStatus::Countered, NegotiationStatus::NearClose,
      NegotiationStatus::Reserved};
  using Move = std::function<services::AppResult<NegotiationResponse>(OpenedNegotiation&)>;
  // The three moves take different arguments, so each is wrapped in a function of the negotiation
  // alone and the loop can treat them alike. The offer of 1.0 is far below the opening 850: an
  // amount need not be near the earlier ones.
  const std::array<std::pair<std::string_view, Move>, 3> moves = {{
      {"offer",
       [](OpenedNegotiation& n) {
         return n.market.offer(buyer_agent(), n.negotiation_id, 1.0, "k");
       }},
      {"accept",
       [](OpenedNegotiation& n) { return n.market.accept(buyer_agent(), n.negotiation_id, "k"); }},
      {"reject",
       [](OpenedNegotiation& n) { return n.market.reject(buyer_agent(), n.negotiation_id, "k"); }},
  }};
  for (const NegotiationStatus status : states) {
    for (const auto& [name, move] : moves) {
      SCOPED_TRACE(std::string(name) + " in state " + std::to_string(static_cast<int>(status)));
      // Accept and reject end a negotiation, so each of the 12 pairs of state and move needs its
      // own.
      OpenedNegotiation n;
      // Only the negotiation's status changes here. The listing stays active and the lease stays
      // in place, so the accept still finds what it requires.
      ASSERT_TRUE(n.market.backend.state.negotiation_repository->set_status(n.negotiation_id,
                                                                            status, kLater));
      const auto moved = move(n);
      EXPECT_TRUE(moved) << error_text(moved);
    }
  }
}

TEST(Negotiation, AcceptNeedsAnActiveListingAndALease) {
  {
    OpenedNegotiation n;
    // The lease is still held, so the listing's status alone causes this refusal.
    n.market.listings->set_status(n.listing_id, contract::ListingStatus::Reserved);
    EXPECT_EQ(error_text(n.market.accept(seller(), n.negotiation_id, "accept-1")),
              "Repository Conflict: listing is not active");
    // The negotiation's state is tested first.
    ASSERT_TRUE(n.market.backend.state.negotiation_repository->set_status(
        n.negotiation_id, NegotiationStatus::Closed, kLater));
    // Both faults are present now, the inactive listing and the closed negotiation, and the answer
    // changes to the state conflict. That shows the order of the two checks.
    EXPECT_EQ(error_text(n.market.accept(seller(), n.negotiation_id, "accept-1")),
              "Repository Conflict: negotiation cannot be accepted in current state");
  }
  {
    OpenedNegotiation n;
    ASSERT_TRUE(services::reservations::cancel_lease(*n.market.backend.state.reservation_repository,
                                                     "lease_000001", kLater));
    EXPECT_EQ(error_text(n.market.accept(seller(), n.negotiation_id, "accept-1")),
              "Repository Conflict: reservation required before accept");
    // The refusal came before the key was taken. That is why the accept further down can succeed
    // with the same key, accept-1, once a lease exists.
    EXPECT_FALSE(n.market.idempotency_record("seller-subject", "accept_negotiation", "accept-1"));

    // Any active lease of the listing will do, even one taken for another negotiation.
    ASSERT_TRUE(services::reservations::create_lease(
        *n.market.backend.state.reservation_repository, repositories::LeaseListingId(n.listing_id),
        repositories::LeaseNegotiationId("neg_other"), "agent-2", kLater, 60));
    const auto accepted = n.market.accept(seller(), n.negotiation_id, "accept-1");
    EXPECT_TRUE(accepted) << error_text(accepted);
  }
}

TEST(Negotiation, RefusedCallers) {
  // Each variant starts from a valid buyer and spoils one thing, so the other checks pass and the
  // error can come only from the spoiled part.
  services::Claims without_scope = buyer_agent();
  without_scope.scopes = {Scope::NegotiationRead};
  services::Claims searcher = buyer_agent();
  searcher.roles = {Role::BuyerSearcher};
  services::Claims no_claims_ids = buyer_agent();
  // Role and scope are still right here. Without an agent id there is nothing to match with the
  // negotiation's buyer, and the caller is treated like an outsider.
  no_claims_ids.buyer_agent_id.reset();
  struct Case {
    std::string_view name;
    services::Claims claims;
    std::string_view error;
  };
  // One expected error serves all three moves: accept and reject also ask for the scope
  // NegotiationOfferSubmit and report the role as missing for SubmitOffer.
  const std::array<Case, 4> cases = {{
      {"no scope", without_scope,
       "Authz MissingScope: missing required scope: NegotiationOfferSubmit"},
      {"no role", searcher, "Authz MissingRole: missing required role for SubmitOffer"},
      {"outsider", outsider(),
       "Authz OwnershipMismatch: caller is not an authorized negotiation participant"},
      {"no agent claim", no_claims_ids,
       "Authz OwnershipMismatch: caller is not an authorized negotiation participant"},
  }};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OpenedNegotiation n;
    EXPECT_EQ(error_text(n.market.offer(c.claims, n.negotiation_id, 900.0, "k")), c.error);
    EXPECT_EQ(error_text(n.market.accept(c.claims, n.negotiation_id, "k")), c.error);
    EXPECT_EQ(error_text(n.market.reject(c.claims, n.negotiation_id, "k")), c.error);
    EXPECT_EQ(n.market.stored(n.negotiation_id).version, 1u);
    // The one audit event is the opening's; a refused move adds none.
    EXPECT_EQ(n.market.audit_events().size(), 1u);
  }
}

TEST(Negotiation, AdminMovesAnyNegotiation) {
  OpenedNegotiation n;
  const auto offered = n.market.offer(admin(), n.negotiation_id, 870.0, "admin-1");
  ASSERT_TRUE(offered) << error_text(offered);
  EXPECT_EQ(offered->offer_history.back().actor_role, "Admin");
  // The admin accepts an offer the admin made, so an accept does not have to come from the other
  // side.
  const auto accepted = n.market.accept(admin(), n.negotiation_id, "admin-2");
  EXPECT_TRUE(accepted) << error_text(accepted);
}

TEST(Negotiation, MissingNegotiationOrListing) {
  Marketplace market;
  // An empty id is answered like an unknown one, as not found and not as a validation error.
  for (const std::string_view id : {"neg_nothing", ""}) {
    SCOPED_TRACE(id);
    constexpr std::string_view kMissing = "Repository NotFound: negotiation not found";
    EXPECT_EQ(error_text(market.offer(buyer_agent(), id, 900.0, "k")), kMissing);
    EXPECT_EQ(error_text(market.accept(buyer_agent(), id, "k")), kMissing);
    EXPECT_EQ(error_text(market.reject(buyer_agent(), id, "k")), kMissing);
  }
  EXPECT_FALSE(market.idempotency_record("buyer-subject", "submit_offer", "k"));

  // A negotiation whose listing is gone.
  NegotiationResponse orphan{.negotiation_id = "neg_lst_gone",
                             .listing_id = "lst_gone",
                             .buyer_agent_id = "agent-1",
                             .status = NegotiationStatus::Reserved,
                             .offer_currency = "USD",
                             .latest_offer_amount = 10.0,
                             .version = 1,
                             .updated_at = std::string(kNow)};
  // Stored straight through the repository, because its listing does not exist in the market. Its
  // status and buyer are chosen so that the moves get as far as looking for the listing.
  ASSERT_TRUE(market.backend.state.negotiation_repository->create(orphan, "k0", kNow));
  constexpr std::string_view kNoListing = "Repository NotFound: listing not found";
  EXPECT_EQ(error_text(market.offer(buyer_agent(), "neg_lst_gone", 900.0, "k")), kNoListing);
  EXPECT_EQ(error_text(market.accept(buyer_agent(), "neg_lst_gone", "k")), kNoListing);
  // A reject tolerates a listing that is sold, but not one that is absent.
  EXPECT_EQ(error_text(market.reject(buyer_agent(), "neg_lst_gone", "k")), kNoListing);
}

TEST(Negotiation, OfferAmountIsTestedBeforeAnythingIsRead) {
  Marketplace market;
  // NaN is the subtle value: every ordered comparison with it is false, so a bare test for amount
  // <= 0 would let it through. Negative zero compares equal to zero and is refused with it.
  for (const double amount : {0.0, -0.0, -5.0, std::numeric_limits<double>::infinity(),
                              std::numeric_limits<double>::quiet_NaN()}) {
    SCOPED_TRACE(amount);
    // The negotiation does not exist either, yet the answer is the validation error and not
    // NotFound, which shows that the amount is tested first.
    EXPECT_EQ(error_text(market.offer(buyer_agent(), "neg_nothing", amount, "k")),
              "Repository Validation: offer_amount must be a positive finite number");
  }
  OpenedNegotiation n;
  // The smallest positive double is accepted: the rule is only positive and finite, with no
  // minimum amount.
  const auto tiny = n.market.offer(buyer_agent(), n.negotiation_id,
                                   std::numeric_limits<double>::denorm_min(), "k");
  EXPECT_TRUE(tiny) << error_text(tiny);
}

TEST(Negotiation, BlankKeyIsRefusedOnlyAfterEveryOtherTest) {
  // A key of only spaces and tabs counts as empty, so a test of the length alone would not be
  // enough.
  for (const std::string_view key : {"", "  \t"}) {
    SCOPED_TRACE(key);
    OpenedNegotiation n;
    constexpr std::string_view kEmpty = "Idempotency Validation: idempotency_key must not be empty";
    // These calls are valid in everything but the key, so its error is the one left to report.
    // Nothing is stored, which lets the three moves share one negotiation.
    EXPECT_EQ(error_text(n.market.offer(buyer_agent(), n.negotiation_id, 900.0, key)), kEmpty);
    EXPECT_EQ(error_text(n.market.accept(buyer_agent(), n.negotiation_id, key)), kEmpty);
    EXPECT_EQ(error_text(n.market.reject(buyer_agent(), n.negotiation_id, key)), kEmpty);
    EXPECT_EQ(n.market.stored(n.negotiation_id).version, 1u);
  }
}

TEST(Negotiation, RepeatedOfferReplaysTheStoredResponse) {
  OpenedNegotiation n;
  Marketplace& market = n.market;
  const auto first = market.offer(buyer_agent(), n.negotiation_id, 900.0, "offer-1");
  ASSERT_TRUE(first) << error_text(first);
  ASSERT_TRUE(market.offer(seller(), n.negotiation_id, 990.0, "offer-2"));

  // Later moves do not show in the replay: it is the state at the first call's end.
  const auto replay =
      market.offer(buyer_agent(), n.negotiation_id, 900.0, "offer-1", "2026-03-02T00:00:00Z");
  ASSERT_TRUE(replay) << error_text(replay);
  // The replay was called with a later time but must match the first response to the letter, its
  // updated_at included. The time of the call is therefore not part of what makes two requests the
  // same.
  EXPECT_EQ(json::to_compact_text(*replay), json::to_compact_text(*first));
  // Opening, offer-1 and offer-2 make version 3 and three events in each list; the replay adds to
  // none of them.
  EXPECT_EQ(market.stored(n.negotiation_id).version, 3u);
  EXPECT_EQ(market.audit_events().size(), 3u);
  EXPECT_EQ(market.outbox_events().size(), 3u);

  // Same key, but 901 instead of 900: the request no longer matches the recorded one, so it is
  // refused and neither replayed nor taken as a new offer.
  EXPECT_EQ(error_text(market.offer(buyer_agent(), n.negotiation_id, 901.0, "offer-1")),
            "Idempotency Conflict: idempotency key reused with a different request fingerprint");

  // Once the negotiation is closed, even the identical repeat meets the state test first.
  ASSERT_TRUE(market.accept(buyer_agent(), n.negotiation_id, "accept-1"));
  EXPECT_EQ(error_text(market.offer(buyer_agent(), n.negotiation_id, 900.0, "offer-1")),
            "Repository Conflict: negotiation cannot accept new offers in current state");
}

TEST(Negotiation, RepeatOfASuccessfulAcceptOrRejectIsAStateConflict) {
  {
    OpenedNegotiation n;
    ASSERT_TRUE(n.market.accept(buyer_agent(), n.negotiation_id, "accept-1"));
    // The first accept closed the negotiation, and the state test runs before the stored response
    // is looked up. The repeat is therefore answered with a conflict and not with the first
    // result.
    EXPECT_EQ(error_text(n.market.accept(buyer_agent(), n.negotiation_id, "accept-1")),
              "Repository Conflict: negotiation cannot be accepted in current state");
  }
  {
    OpenedNegotiation n;
    ASSERT_TRUE(n.market.reject(buyer_agent(), n.negotiation_id, "reject-1"));
    EXPECT_EQ(error_text(n.market.reject(buyer_agent(), n.negotiation_id, "reject-1")),
              "Repository Conflict: negotiation cannot be rejected in current state");
  }
}

// Serves `get` from a copy taken when frozen, as a call sees the negotiation it read before a
// concurrent call changed it; everything else goes to the real store.
class StaleNegotiationReads final : public ForwardingNegotiations {
 public:
  // The copy is read through inner_, since the parameter has been moved from by then. The double
  // dereference opens first the result and then the optional, so the negotiation must exist when
  // this is built.
  StaleNegotiationReads(std::shared_ptr<repositories::NegotiationRepository> inner,
                        std::string_view negotiation_id)
      : ForwardingNegotiations(std::move(inner)), frozen_(**inner_->get(negotiation_id)) {}

  // The id is ignored, so the wrapper suits only a test that works with a single negotiation.
  repositories::RepositoryResult<std::optional<NegotiationResponse>> get(
      std::string_view) override {
    return frozen_;
  }

 private:
  NegotiationResponse frozen_;
};

// Two calls under one key race: the second read the negotiation before the first closed it, so
// it passes the state test and gets the first call's stored response.
TEST(Negotiation, RacingRepeatOfAcceptOrRejectReplaysTheStoredResponse) {
  using Move = services::AppResult<NegotiationResponse> (Marketplace::*)(
      const services::Claims&, std::string_view, std::string_view, std::string_view);
  // Only accept and reject are listed: an offer takes an amount as well and does not fit this
  // member pointer type.
  const std::array<std::pair<std::string_view, Move>, 2> moves = {
      {{"accept", &Marketplace::accept}, {"reject", &Marketplace::reject}}};
  for (const auto& [name, move] : moves) {
    SCOPED_TRACE(name);
    OpenedNegotiation n;
    auto& negotiations = n.market.backend.state.negotiation_repository;
    // Must be built before the first move, so that the copy still shows the negotiation as
    // reserved and open to moves.
    auto stale = std::make_shared<StaleNegotiationReads>(negotiations, n.negotiation_id);

    // Default arguments do not apply through a member pointer, so the time has to be passed in
    // both calls.
    const auto first = (n.market.*move)(buyer_agent(), n.negotiation_id, "move-1", kLater);
    ASSERT_TRUE(first) << error_text(first);
    // negotiations is a reference to the pointer in the back end's state, so this changes what the
    // next call reads. The wrapper holds its own share of the real store, which therefore lives
    // on.
    negotiations = stale;
    const auto repeat =
        (n.market.*move)(buyer_agent(), n.negotiation_id, "move-1", "2026-03-02T00:00:00Z");
    ASSERT_TRUE(repeat) << error_text(repeat);
    EXPECT_EQ(json::to_compact_text(*repeat), json::to_compact_text(*first));
    // The opening and the first move make two; the replay is not audited again.
    EXPECT_EQ(n.market.audit_events().size(), 2u);
  }
}

// Fails every offer, as a storage failure after the key was taken would.
class FailingOffers final : public ForwardingNegotiations {
 public:
  using ForwardingNegotiations::ForwardingNegotiations;

  // Returns without calling the real store, so the offer is not stored and the only trace left is
  // the taken key.
  repositories::RepositoryResult<NegotiationResponse> submit_offer(
      std::string_view, const contract::SubmitOfferRequest&, std::string_view, std::string_view,
      std::string_view) override {
    return std::unexpected(repositories::RepositoryError::storage("connection reset"));
  }
};

// Only opening a negotiation marks its record failed; an offer that fails after taking its key
// leaves the key in flight for good, while a new key goes through.
TEST(Negotiation, OfferThatFailsAfterTakingTheKeyLeavesItInFlight) {
  OpenedNegotiation n;
  auto& negotiations = n.market.backend.state.negotiation_repository;
  // A copy of the pointer and not a reference, so the real store can be put back after the swap.
  const auto healthy = negotiations;
  negotiations = std::make_shared<FailingOffers>(healthy);

  EXPECT_EQ(error_text(n.market.offer(buyer_agent(), n.negotiation_id, 900.0, "offer-1")),
            "Repository Storage: connection reset");
  negotiations = healthy;
  // The store works again, but the record of the first try was neither completed nor marked
  // failed, so the key is still refused.
  EXPECT_EQ(error_text(n.market.offer(buyer_agent(), n.negotiation_id, 900.0, "offer-1")),
            "Idempotency Conflict: idempotency key is still in flight");
  const auto fresh = n.market.offer(buyer_agent(), n.negotiation_id, 900.0, "offer-2");
  EXPECT_TRUE(fresh) << error_text(fresh);
}

// Serves the real leases, but the look-up or the cancellation of one fails, as a database would.
class FailingLeaseStep final : public ForwardingLeases {
 public:
  enum class Step { kLookUp, kCancel };
  FailingLeaseStep(std::shared_ptr<repositories::ReservationRepository> inner, Step failing)
      : ForwardingLeases(std::move(inner)), failing_(failing) {}

  repositories::RepositoryResult<std::optional<repositories::ReservationLease>> get_active_lease(
      std::string_view listing_id) override {
    // Fails before the real store is asked, so the lease remains as it was. A failed cancel below
    // behaves the same way, and the listing is still held when the call's own step ends.
    if (failing_ == Step::kLookUp) return std::unexpected(kDatabaseGone);
    return inner_->get_active_lease(listing_id);
  }
  repositories::RepositoryResult<std::optional<repositories::ReservationLease>> cancel_lease(
      std::string_view lease_id, std::string_view now) override {
    if (failing_ == Step::kCancel) return std::unexpected(kDatabaseGone);
    return inner_->cancel_lease(lease_id, now);
  }

  inline static const repositories::RepositoryError kDatabaseGone =
      repositories::RepositoryError::storage("database is gone");

 private:
  Step failing_;
};

// A lease step that fails after the reject fails the call, and leaves the lease to the releaser:
// the negotiation stays cancelled and keeps no lease, the key stays in flight and no event is
// recorded; a retry meets the cancelled negotiation.
TEST(Negotiation, FailedLeaseReleaseAfterARejectLeavesTheLeaseToTheReleaser) {
  for (const auto step : {FailingLeaseStep::Step::kLookUp, FailingLeaseStep::Step::kCancel}) {
    SCOPED_TRACE(step == FailingLeaseStep::Step::kLookUp ? "look-up" : "cancel");
    OpenedNegotiation n;
    auto& leases = n.market.backend.state.reservation_repository;
    const auto healthy = leases;
    leases = std::make_shared<FailingLeaseStep>(healthy, step);

    // The caller gets the lease store's error although the negotiation has already been cancelled,
    // so an error here does not mean that nothing changed.
    EXPECT_EQ(error_text(n.market.reject(buyer_agent(), n.negotiation_id, "reject-1")),
              "Repository Storage: database is gone");
    leases = healthy;
    EXPECT_EQ(n.market.stored(n.negotiation_id).status, NegotiationStatus::Cancelled);
    // Neither failing step cancelled the lease, and the real store is back only for this look. The
    // lease is gone because the releaser cancelled it.
    EXPECT_FALSE(n.market.active_lease(n.listing_id));
    EXPECT_EQ(n.market.idempotency_record("buyer-subject", "reject_negotiation", "reject-1")->state,
              services::IdempotencyState::InFlight);
    EXPECT_EQ(topics(n.market), std::vector<std::string>{"negotiation.opened"});

    // The key is still in flight, but the retry does not get as far as the key: the state test
    // sees the cancelled negotiation first.
    EXPECT_EQ(error_text(n.market.reject(buyer_agent(), n.negotiation_id, "reject-1")),
              "Repository Conflict: negotiation cannot be rejected in current state");
  }
}

}  // namespace
