/*
 * Checks the JSON that negotiation and contact reveal calls put into their events. Outbox payloads
 * are small, with a fixed set of members for each topic, and are compared as exact text. Audit
 * payloads hold the whole response and, for most calls, the request beside it. Two helpers build
 * responses with the optional members unset, and a test fills in those its case is about.
 */
#include "app/event_payloads.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "json/parse.hpp"
#include "json/record.hpp"

namespace {

// Leaves reservation_lease_id and final_offer_amount unset, so payloads built straight from this
// result show null for them. The version and update time are filled in although the outbox
// payloads do not carry them.
contract::NegotiationResponse negotiation(contract::NegotiationStatus status) {
  contract::NegotiationResponse n;
  n.negotiation_id = "neg_lst_000001";
  n.listing_id = "lst_000001";
  n.buyer_agent_id = "buyer-1";
  n.status = status;
  n.offer_currency = "USD";
  n.latest_offer_amount = 120.5;
  n.version = 2;
  n.updated_at = "2026-03-01T10:00:00Z";
  return n;
}

// The phone reference stays unset whatever the status, so even an approved reveal has none until a
// test adds it.
contract::ContactRevealResponse reveal(contract::RevealStatus status) {
  contract::ContactRevealResponse r;
  r.reveal_id = "rev_000001";
  r.negotiation_id = "neg_lst_000001";
  r.reveal_status = status;
  r.updated_at = "2026-03-01T10:00:00Z";
  return r;
}

// Comparing text instead of JSON values pins what a value comparison could hide: the order of
// keys, the form of numbers and the explicit null. Keys are in alphabetical order, such as
// "latest_offer_amount", "negotiation_id", "status". A member without a value is written as null
// and not left out, so each topic keeps the same set of keys.
TEST(OutboxPayloads, HoldTheKeyMembersInKeyOrderWithNullForWhatIsMissing) {
  using contract::NegotiationStatus;
  using contract::RevealStatus;

  auto opened = negotiation(NegotiationStatus::Reserved);
  opened.reservation_lease_id = "lease_000001";
  auto accepted = negotiation(NegotiationStatus::Closed);
  accepted.final_offer_amount = 120.5;
  auto accepted_without_amount = negotiation(NegotiationStatus::Closed);
  auto countered_not_finite = negotiation(NegotiationStatus::Countered);
  // JSON has no notation for infinity, so an amount that is not finite has to come out as null for
  // the payload to stay valid JSON.
  countered_not_finite.latest_offer_amount = std::numeric_limits<double>::infinity();
  auto approved = reveal(RevealStatus::Approved);
  approved.revealed_phone_reference = "phone_ref_stub";

  struct Case {
    const char* topic;
    json::Value payload;
    std::string text;
  };
  // The payloads are built while the table is filled, and the loop merely compares them. Members
  // that may lack a value appear in two cases, for example the lease once as "lease_000001" and
  // once as null.
  const std::vector<Case> cases = {
      {"negotiation.opened", app::negotiation_opened_payload(opened),
       R"({"listing_id":"lst_000001","negotiation_id":"neg_lst_000001",)"
       R"("reservation_lease_id":"lease_000001","status":"reserved"})"},
      {"negotiation.opened without lease",
       app::negotiation_opened_payload(negotiation(NegotiationStatus::Reserved)),
       R"({"listing_id":"lst_000001","negotiation_id":"neg_lst_000001",)"
       R"("reservation_lease_id":null,"status":"reserved"})"},
      {"negotiation.offer_submitted",
       app::offer_submitted_payload(negotiation(NegotiationStatus::Countered)),
       R"({"latest_offer_amount":120.5,"negotiation_id":"neg_lst_000001","status":"countered"})"},
      {"negotiation.offer_submitted, amount not finite",
       app::offer_submitted_payload(countered_not_finite),
       R"({"latest_offer_amount":null,"negotiation_id":"neg_lst_000001","status":"countered"})"},
      {"negotiation.accepted", app::negotiation_accepted_payload(accepted),
       R"({"final_offer_amount":120.5,"negotiation_id":"neg_lst_000001","status":"closed"})"},
      {"negotiation.accepted without amount",
       app::negotiation_accepted_payload(accepted_without_amount),
       R"({"final_offer_amount":null,"negotiation_id":"neg_lst_000001","status":"closed"})"},
      {"negotiation.rejected",
       app::negotiation_rejected_payload(negotiation(NegotiationStatus::Cancelled)),
       R"({"negotiation_id":"neg_lst_000001","status":"cancelled"})"},
      {"contact_reveal.requested",
       app::contact_reveal_requested_payload(reveal(RevealStatus::Pending)),
       R"({"negotiation_id":"neg_lst_000001","reveal_id":"rev_000001","status":"pending"})"},
      {"contact_reveal.approved", app::contact_reveal_approved_payload(approved),
       R"({"negotiation_id":"neg_lst_000001","reveal_id":"rev_000001",)"
       R"("revealed_phone_reference":"phone_ref_stub","status":"approved"})"},
      {"contact_reveal.approved without phone",
       app::contact_reveal_approved_payload(reveal(RevealStatus::Approved)),
       R"({"negotiation_id":"neg_lst_000001","reveal_id":"rev_000001",)"
       R"("revealed_phone_reference":null,"status":"approved"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.topic);
    EXPECT_EQ(json::to_compact_text(c.payload), c.text);
  }
}

TEST(AuditPayloads, HoldRequestAndResponseAsJsonValues) {
  auto opened = negotiation(contract::NegotiationStatus::Reserved);
  opened.reservation_lease_id = "lease_000001";
  const contract::OpenNegotiationRequest open_request{.listing_id = "lst_000001",
                                                      .buyer_agent_id = "buyer-1",
                                                      .offer_currency = "USD",
                                                      .offer_amount = 100.0,
                                                      .idempotency_key = "k1"};
  // Opening a negotiation has its own builder because the lease id is also kept at the top level,
  // beside request and response. The other audit payloads have no such extra member.
  EXPECT_EQ(app::open_negotiation_audit_payload(open_request, opened),
            json::Value(json::Object{{"request", json::to_value(open_request)},
                                     {"reservation_lease_id", "lease_000001"},
                                     {"response", json::to_value(opened)}}));

  const contract::SubmitOfferRequest offer{
      .offer_currency = "USD", .offer_amount = 120.5, .idempotency_key = "k2"};
  const auto countered = negotiation(contract::NegotiationStatus::Countered);
  // Compared as text to show the layout as well: "request" precedes "response", and the members of
  // the request are in key order, not in the order in which the struct is initialized above.
  EXPECT_EQ(json::to_compact_text(app::request_audit_payload(offer, countered)),
            R"({"request":{"idempotency_key":"k2","offer_amount":120.5,"offer_currency":"USD"},)"
            R"("response":)" +
                json::to_compact_text(json::to_value(countered)) + "}");

  const auto pending = reveal(contract::RevealStatus::Pending);
  // The same function takes a different pair of types here. A request that holds nothing but its
  // key still becomes an object with that one member.
  EXPECT_EQ(app::request_audit_payload(contract::ContactRevealRequest{"k3"}, pending),
            json::Value(json::Object{{"request", json::Object{{"idempotency_key", "k3"}}},
                                     {"response", json::to_value(pending)}}));
  // This form takes the response alone and leaves the "request" member out altogether instead of
  // setting it to null.
  EXPECT_EQ(app::response_audit_payload(pending),
            json::Value(json::Object{{"response", json::to_value(pending)}}));
}

}  // namespace
