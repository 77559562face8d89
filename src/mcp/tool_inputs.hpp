#pragma once
// The input records of the seven tools that take no contract record. Every member is required;
// a text member takes any text and the amount any number, the operations judge the values.
// Each record is read from the call's arguments, publishes its input schema (titled with the
// record's name) and, when it carries an idempotency key, gives the fingerprint that the key's
// record is opened with.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "contract/requests.hpp"
#include "json/checked_text.hpp"
#include "json/parse.hpp"
#include "json/record.hpp"
#include "json/record_scan.hpp"
#include "json/value.hpp"

namespace mcp {

struct GetListingInput {
  std::string listing_id;
  friend bool operator==(const GetListingInput&, const GetListingInput&) = default;
};

// The offer as the operation takes it, and the negotiation it goes to. The members are described
// below in the order of the schema and the fingerprint, the negotiation first.
struct SubmitOfferInput : contract::SubmitOfferRequest {
  std::string negotiation_id;
  friend bool operator==(const SubmitOfferInput&, const SubmitOfferInput&) = default;
};

struct GetNegotiationStatusInput {
  std::string negotiation_id;
  friend bool operator==(const GetNegotiationStatusInput&,
                         const GetNegotiationStatusInput&) = default;
};

// The three two-member inputs are distinct types: each tool publishes its schema under its own
// name and hands its input to its own operation.
struct RequestContactRevealInput : contract::ContactRevealRequest {
  std::string negotiation_id;
  friend bool operator==(const RequestContactRevealInput&,
                         const RequestContactRevealInput&) = default;
};

struct ApproveContactRevealInput {
  std::string reveal_id;
  friend bool operator==(const ApproveContactRevealInput&,
                         const ApproveContactRevealInput&) = default;
};

struct AcceptNegotiationInput {
  std::string negotiation_id;
  std::string idempotency_key;
  friend bool operator==(const AcceptNegotiationInput&, const AcceptNegotiationInput&) = default;
};

struct RejectNegotiationInput {
  std::string negotiation_id;
  std::string idempotency_key;
  friend bool operator==(const RejectNegotiationInput&, const RejectNegotiationInput&) = default;
};

// Reads a tool input from the call's arguments (an absent `arguments` is the empty object).
// Members are examined in key order, so a member of the wrong type is reported before a missing
// one; the message carries no position, e.g. "missing field `listing_id`".
template <json::Described T>
[[nodiscard]] std::expected<T, std::string> deserialize_from_json_map(json::Object arguments) {
  return json::read<T>(json::Value(std::move(arguments)));
}

// deserialize_from_json_map of the arguments' JSON text, an object. The common case is read from
// the text without a value tree; the rest, refusals included, from it.
template <json::Described T>
[[nodiscard]] std::expected<T, std::string> deserialize_from_json_text(
    const json::CheckedText& arguments) {
  if (std::optional<T> scanned = json::scan_record<T>(arguments)) return std::move(*scanned);
  return json::read<T>(json::parse(arguments.text()).value());
}

// The request fingerprint: the compact text of the input, members in declaration order
// ({"negotiation_id":…,"offer_currency":…,"offer_amount":…,"idempotency_key":…}).
std::string fingerprint_text(const SubmitOfferInput& input);
std::string fingerprint_text(const RequestContactRevealInput& input);
std::string fingerprint_text(const AcceptNegotiationInput& input);
std::string fingerprint_text(const RejectNegotiationInput& input);

}  // namespace mcp

namespace json {

template <>
struct Record<mcp::GetListingInput> {
  static constexpr std::string_view name = "GetListingInput";
  static constexpr auto members = std::tuple{
      required("listing_id", &mcp::GetListingInput::listing_id),
  };
};

template <>
struct Record<mcp::SubmitOfferInput> {
  using I = mcp::SubmitOfferInput;
  static constexpr std::string_view name = "SubmitOfferInput";
  static constexpr auto members = std::tuple{
      required("negotiation_id", &I::negotiation_id),
      required("offer_currency", &I::offer_currency),
      required("offer_amount", &I::offer_amount),
      required("idempotency_key", &I::idempotency_key),
  };
};

template <>
struct Record<mcp::GetNegotiationStatusInput> {
  static constexpr std::string_view name = "GetNegotiationStatusInput";
  static constexpr auto members = std::tuple{
      required("negotiation_id", &mcp::GetNegotiationStatusInput::negotiation_id),
  };
};

template <>
struct Record<mcp::RequestContactRevealInput> {
  using I = mcp::RequestContactRevealInput;
  static constexpr std::string_view name = "RequestContactRevealInput";
  static constexpr auto members = std::tuple{
      required("negotiation_id", &I::negotiation_id),
      required("idempotency_key", &I::idempotency_key),
  };
};

template <>
struct Record<mcp::ApproveContactRevealInput> {
  static constexpr std::string_view name = "ApproveContactRevealInput";
  static constexpr auto members = std::tuple{
      required("reveal_id", &mcp::ApproveContactRevealInput::reveal_id),
  };
};

template <>
struct Record<mcp::AcceptNegotiationInput> {
  using I = mcp::AcceptNegotiationInput;
  static constexpr std::string_view name = "AcceptNegotiationInput";
  static constexpr auto members = std::tuple{
      required("negotiation_id", &I::negotiation_id),
      required("idempotency_key", &I::idempotency_key),
  };
};

template <>
struct Record<mcp::RejectNegotiationInput> {
  using I = mcp::RejectNegotiationInput;
  static constexpr std::string_view name = "RejectNegotiationInput";
  static constexpr auto members = std::tuple{
      required("negotiation_id", &I::negotiation_id),
      required("idempotency_key", &I::idempotency_key),
  };
};

}  // namespace json
