#pragma once
// The payloads of the audit and outbox events that the mutating operations record, one builder
// per event. Audit payloads carry the request (where the operation has one) and the response;
// outbox payloads carry the key members of the result. Members come out in key
// order, like every JSON object of the system.

#include <optional>
#include <string>
#include <string_view>

#include "contract/contact_reveal_response.hpp"
#include "contract/listing_summary.hpp"
#include "contract/negotiation_response.hpp"
#include "contract/requests.hpp"
#include "json/exact_compact_text.hpp"
#include "json/record.hpp"
#include "json/value.hpp"
#include "repositories/shared_text.hpp"
#include "repositories/stored_json.hpp"

namespace app {

// A record's compact text, written straight from it, or its value when that text would not read
// back as exactly the value.
template <json::Described T>
repositories::StoredJson stored_record(const T& record) {
  std::optional<std::string> text = json::exact_compact_text_of(record);
  return text ? repositories::StoredJson::of_exact_text(repositories::SharedText(*text))
              : repositories::StoredJson(json::to_value(record));
}

// An amount as a JSON number; null when absent or not finite.
json::Value amount_value(std::optional<double> amount);

// Audit payloads.
// {"request", "response"}, as a value.
template <json::Described Request, json::Described Response>
json::Value request_audit_payload(const Request& request, const Response& response) {
  return json::Object{{"request", json::to_value(request)}, {"response", json::to_value(response)}};
}

// {"request", "reservation_lease_id", "response"}; the lease id null when absent.
json::Value open_negotiation_audit_payload(const contract::OpenNegotiationRequest& request,
                                           const contract::NegotiationResponse& response);
// {"response"}: accept_negotiation, reject_negotiation, approve_contact_reveal.
json::Value response_audit_payload(const contract::NegotiationResponse& response);
json::Value response_audit_payload(const contract::ContactRevealResponse& response);

// Outbox payloads, by topic.
// listing.created: {"listing_id", "owner_id", "status"}
repositories::StoredJson listing_created_payload(const contract::ListingSummary& listing);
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
