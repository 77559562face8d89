/*
 * Builds the JSON that audit and outbox events carry from the contract's responses. Most builders
 * return a json::Value made of a few chosen members; the listing.created one goes through a small
 * described record and stored_record instead, so that it can be stored as ready text. Optional
 * members are kept as explicit nulls, so a payload has the same keys whether or not a value is
 * present.
 */
#include "app/event_payloads.hpp"

#include <cmath>
#include <string>

#include "json/record.hpp"

namespace app {
namespace {

// The listing.created payload as a record, so that it is written as text straight away.
struct ListingCreated {
  std::string listing_id;
  std::string owner_id;
  contract::ListingStatus status{};
};

}  // namespace
}  // namespace app

// The specialization has to sit in namespace json's template and be declared before stored_record
// is first used with ListingCreated, which is why namespace app is closed and reopened around it.
template <>
struct json::Record<app::ListingCreated> {
  using R = app::ListingCreated;
  static constexpr std::string_view name = "ListingCreated";
  // In key order, as the payload's text is.
  static constexpr auto members = std::tuple{
      required("listing_id", &R::listing_id),
      required("owner_id", &R::owner_id),
      required("status", &R::status),
  };
};

namespace app {
namespace {

// Only an absent text becomes null; an empty one stays an empty string.
json::Value text_or_null(const std::optional<std::string>& text) {
  return text ? json::Value(*text) : json::Value(nullptr);
}

}  // namespace

json::Value amount_value(std::optional<double> amount) {
  // JSON has no number for NaN or infinity, so these become null like an absent amount; 0 is kept
  // as 0.
  if (!amount || !std::isfinite(*amount)) return json::Value(nullptr);
  return json::Value(*amount);
}

// The lease id appears both inside the response and beside it, where a reader finds it without
// looking into the response.
json::Value open_negotiation_audit_payload(const contract::OpenNegotiationRequest& request,
                                           const contract::NegotiationResponse& response) {
  return json::Object{{"request", json::to_value(request)},
                      {"reservation_lease_id", text_or_null(response.reservation_lease_id)},
                      {"response", json::to_value(response)}};
}

json::Value response_audit_payload(const contract::NegotiationResponse& response) {
  return json::Object{{"response", json::to_value(response)}};
}

json::Value response_audit_payload(const contract::ContactRevealResponse& response) {
  return json::Object{{"response", json::to_value(response)}};
}

repositories::StoredJson listing_created_payload(const contract::ListingSummary& listing) {
  // The record owns copies of the two ids, so the stored payload does not depend on the listing's
  // lifetime.
  return stored_record(ListingCreated{.listing_id = listing.listing_id,
                                      .owner_id = listing.listing.owner_id,
                                      .status = listing.status});
}

json::Value negotiation_opened_payload(const contract::NegotiationResponse& negotiation) {
  return json::Object{{"listing_id", negotiation.listing_id},
                      {"negotiation_id", negotiation.negotiation_id},
                      {"reservation_lease_id", text_or_null(negotiation.reservation_lease_id)},
                      {"status", json::to_value(negotiation.status)}};
}

// Carries the latest offer, whereas the accepted payload carries the final one; the two come from
// separate members of the response and must not be swapped.
json::Value offer_submitted_payload(const contract::NegotiationResponse& negotiation) {
  return json::Object{{"latest_offer_amount", amount_value(negotiation.latest_offer_amount)},
                      {"negotiation_id", negotiation.negotiation_id},
                      {"status", json::to_value(negotiation.status)}};
}

json::Value negotiation_accepted_payload(const contract::NegotiationResponse& negotiation) {
  return json::Object{{"final_offer_amount", amount_value(negotiation.final_offer_amount)},
                      {"negotiation_id", negotiation.negotiation_id},
                      {"status", json::to_value(negotiation.status)}};
}

json::Value negotiation_rejected_payload(const contract::NegotiationResponse& negotiation) {
  return json::Object{{"negotiation_id", negotiation.negotiation_id},
                      {"status", json::to_value(negotiation.status)}};
}

json::Value contact_reveal_requested_payload(const contract::ContactRevealResponse& reveal) {
  // The key is "status", as in the negotiation payloads, but its value comes from reveal_status.
  return json::Object{{"negotiation_id", reveal.negotiation_id},
                      {"reveal_id", reveal.reveal_id},
                      {"status", json::to_value(reveal.reveal_status)}};
}

json::Value contact_reveal_approved_payload(const contract::ContactRevealResponse& reveal) {
  return json::Object{{"negotiation_id", reveal.negotiation_id},
                      {"reveal_id", reveal.reveal_id},
                      {"revealed_phone_reference", text_or_null(reveal.revealed_phone_reference)},
                      {"status", json::to_value(reveal.reveal_status)}};
}

}  // namespace app
