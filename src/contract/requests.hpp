#pragma once
// The request records of the tools that create things or ask a question, and the two request
// bodies that are only recorded in audit payloads. The fingerprint of a request is its compact
// text as read, so key order, unknown keys, null against absent and 950 against 950.0 do not
// change it.

#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "contract/listing_payload.hpp"
#include "json/record.hpp"
#include "json/value.hpp"

namespace contract {

struct CreateListingRequest {
  std::string idempotency_key;
  ListingPayload listing;

  friend bool operator==(const CreateListingRequest&, const CreateListingRequest&) = default;
};

struct OpenNegotiationRequest {
  std::string listing_id;
  std::string buyer_agent_id;
  std::string offer_currency;
  double offer_amount = 0.0;
  std::string idempotency_key;

  friend bool operator==(const OpenNegotiationRequest&, const OpenNegotiationRequest&) = default;
};

struct AgentQueryRequest {
  std::string query;
  std::optional<std::string> conversation_id;

  friend bool operator==(const AgentQueryRequest&, const AgentQueryRequest&) = default;
};

// Built from the submit_offer input and written only.
struct SubmitOfferRequest {
  std::string offer_currency;
  double offer_amount = 0.0;
  std::string idempotency_key;

  friend bool operator==(const SubmitOfferRequest&, const SubmitOfferRequest&) = default;
};

// Built from the request_contact_reveal input and written only.
struct ContactRevealRequest {
  std::string idempotency_key;

  friend bool operator==(const ContactRevealRequest&, const ContactRevealRequest&) = default;
};

// The request's compact text, compared byte for byte by the idempotency service.
std::string fingerprint_text(const CreateListingRequest& request);
std::string fingerprint_text(const OpenNegotiationRequest& request);

// A JSON string holding a copy of `text`.
json::Value value_from_str(std::string_view text);

}  // namespace contract

namespace json {

template <>
struct Record<contract::CreateListingRequest> {
  using R = contract::CreateListingRequest;
  static constexpr std::string_view name = "CreateListingRequest";
  static constexpr auto members = std::tuple{
      required("idempotency_key", &R::idempotency_key),
      required("listing", &R::listing),
  };
};

template <>
struct Record<contract::OpenNegotiationRequest> {
  using R = contract::OpenNegotiationRequest;
  static constexpr std::string_view name = "OpenNegotiationRequest";
  static constexpr auto members = std::tuple{
      required("listing_id", &R::listing_id),
      required("buyer_agent_id", &R::buyer_agent_id),
      required("offer_currency", &R::offer_currency),
      required("offer_amount", &R::offer_amount),
      required("idempotency_key", &R::idempotency_key),
  };
};

template <>
struct Record<contract::AgentQueryRequest> {
  using R = contract::AgentQueryRequest;
  static constexpr std::string_view name = "AgentQueryRequest";
  static constexpr auto members = std::tuple{
      required("query", &R::query),
      optional("conversation_id", &R::conversation_id),
  };
};

template <>
struct Record<contract::SubmitOfferRequest> {
  using R = contract::SubmitOfferRequest;
  static constexpr std::string_view name = "SubmitOfferRequest";
  static constexpr auto members = std::tuple{
      required("offer_currency", &R::offer_currency),
      required("offer_amount", &R::offer_amount),
      required("idempotency_key", &R::idempotency_key),
  };
};

template <>
struct Record<contract::ContactRevealRequest> {
  static constexpr std::string_view name = "ContactRevealRequest";
  static constexpr auto members = std::tuple{
      required("idempotency_key", &contract::ContactRevealRequest::idempotency_key),
  };
};

}  // namespace json
