#pragma once
// The payloads of the audit and outbox events that the mutating operations record, one builder
// per event. Audit payloads carry the request (where the operation has one) and the response;
// outbox payloads carry the key members of the result. Members come out in key
// order, like every JSON object of the system.

#include <cstddef>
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

// The same payload as compact text, written around the compact texts of the request and the
// response, which stay in it as slices: the call's idempotency record keeps those.
struct RequestAuditTexts {
  repositories::SharedText payload;
  repositories::SharedText request;
  repositories::SharedText response;
};

// Writes that text in two steps: the request as the call starts, since its text is the call's
// fingerprint too, and the response once the work is stored, whose text is also the call's answer.
class RequestAuditWriter {
 public:
  template <json::Described Request>
  explicit RequestAuditWriter(const Request& request) {
    text_.reserve(1024);  // most calls' texts fit; the payload is copied out at its own size
    text_ = kRequestHead;
    json::write_compact(request, text_);
    request_end_ = text_.size();
  }

  // The request's compact text; writing the response may move it.
  std::string_view request_text() const { return slice(kRequestHead.size(), request_end_); }

  template <json::Described Response>
  void write_response(const Response& response) {
    text_ += R"(,"response":)";
    response_begin_ = text_.size();
    json::write_compact(response, text_);
    response_end_ = text_.size();
    text_ += '}';
  }

  // The response's compact text, once written.
  std::string_view response_text() const { return slice(response_begin_, response_end_); }

  // The payload and its two texts, once the response is written.
  RequestAuditTexts texts() const {
    const repositories::SharedText payload(text_);
    return {.payload = payload,
            .request = payload.slice(kRequestHead.size(), request_end_ - kRequestHead.size()),
            .response = payload.slice(response_begin_, response_end_ - response_begin_)};
  }

 private:
  static constexpr std::string_view kRequestHead = R"({"request":)";

  std::string_view slice(std::size_t begin, std::size_t end) const {
    return std::string_view(text_).substr(begin, end - begin);
  }

  std::string text_;
  std::size_t request_end_ = 0;
  std::size_t response_begin_ = 0;
  std::size_t response_end_ = 0;
};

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
