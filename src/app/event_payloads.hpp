#pragma once
// The payloads of the audit and outbox events that the mutating operations record, one builder
// per event. Audit payloads carry the request (where the operation has one) and the response;
// outbox payloads carry the key members of the result. Members come out in key
// order, like every JSON object of the system.

#include <cstddef>
#include <optional>
#include <string>

#include "contract/contact_reveal_response.hpp"
#include "contract/listing_summary.hpp"
#include "contract/negotiation_response.hpp"
#include "contract/requests.hpp"
#include "json/record.hpp"
#include "json/value.hpp"
#include "repositories/shared_text.hpp"

namespace app {

// An amount as a JSON number; null when absent or not finite.
json::Value amount_value(std::optional<double> amount);

// Audit payloads.
// {"request", "response"}, as a value.
template <json::Described Request, json::Described Response>
json::Value request_audit_payload(const Request& request, const Response& response) {
  return json::Object{{"request", json::to_value(request)}, {"response", json::to_value(response)}};
}

// The same payload as compact text, written around the compact texts of the request and the
// response, which stay in it as slices: the call's idempotency record keeps those.
struct RequestAuditTexts {
  repositories::SharedText payload;
  repositories::SharedText request;
  repositories::SharedText response;
};
template <json::Described Request, json::Described Response>
RequestAuditTexts request_audit_texts(const Request& request, const Response& response) {
  std::string text;
  text.reserve(1024);  // most calls' texts fit; the payload is copied out at its own size
  text = R"({"request":)";
  const std::size_t request_begin = text.size();
  json::write_compact(request, text);
  const std::size_t request_end = text.size();
  text += R"(,"response":)";
  const std::size_t response_begin = text.size();
  json::write_compact(response, text);
  const std::size_t response_end = text.size();
  text += '}';
  const repositories::SharedText payload(text);
  return {.payload = payload,
          .request = payload.slice(request_begin, request_end - request_begin),
          .response = payload.slice(response_begin, response_end - response_begin)};
}
// {"request", "reservation_lease_id", "response"}; the lease id null when absent.
json::Value open_negotiation_audit_payload(const contract::OpenNegotiationRequest& request,
                                           const contract::NegotiationResponse& response);
// {"response"}: accept_negotiation, reject_negotiation, approve_contact_reveal.
json::Value response_audit_payload(const contract::NegotiationResponse& response);
json::Value response_audit_payload(const contract::ContactRevealResponse& response);

// Outbox payloads, by topic.
// listing.created: {"listing_id", "owner_id", "status"}
json::Value listing_created_payload(const contract::ListingSummary& listing);
// negotiation.opened: {"listing_id", "negotiation_id", "reservation_lease_id", "status"}
json::Value negotiation_opened_payload(const contract::NegotiationResponse& negotiation);
// negotiation.offer_submitted: {"latest_offer_amount", "negotiation_id", "status"}
json::Value offer_submitted_payload(const contract::NegotiationResponse& negotiation);
// negotiation.accepted: {"final_offer_amount", "negotiation_id", "status"}
json::Value negotiation_accepted_payload(const contract::NegotiationResponse& negotiation);
// negotiation.rejected: {"negotiation_id", "status"}
json::Value negotiation_rejected_payload(const contract::NegotiationResponse& negotiation);
// contact_reveal.requested: {"negotiation_id", "reveal_id", "status"}
json::Value contact_reveal_requested_payload(const contract::ContactRevealResponse& reveal);
// contact_reveal.approved: {"negotiation_id", "reveal_id", "revealed_phone_reference", "status"};
// the phone reference null when absent.
json::Value contact_reveal_approved_payload(const contract::ContactRevealResponse& reveal);

}  // namespace app
