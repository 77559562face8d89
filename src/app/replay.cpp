/*
 * Guards the replay of an idempotent call: a stored payload is passed on unread, and an absent one
 * becomes a Conflict that names the operation.
 */
#include "app/replay.hpp"

#include <string_view>

namespace app {
namespace {

// The operation as the missing-payload message names it.
std::string_view replay_name(services::IdempotencyOperation operation) {
  using Op = services::IdempotencyOperation;
  switch (operation) {
    case Op::CreateListing:
      return "create listing";
    case Op::OpenNegotiation:
      return "open negotiation";
    case Op::SubmitOffer:
      return "submit offer";
    case Op::AcceptNegotiation:
      return "accept negotiation";
    case Op::RejectNegotiation:
      return "reject negotiation";
    case Op::RequestContactReveal:
      // This label drops the leading "request", so the message reads "replayed contact reveal
      // missing stored response payload".
      return "contact reveal";
    case Op::ApproveContactReveal:
      return "approve contact reveal";
  }
  // Reached only by a value outside the cases above; a new operation needs its own case, or its
  // message says just "operation".
  return "operation";
}

}  // namespace

services::IdempotencyResult<json::Value> require_replayed_payload(
    services::IdempotencyOperation operation, std::optional<json::Value> payload) {
  // Tests presence alone; whether the payload fits the record is decided later by
  // replay_stored_response.
  if (!payload) {
    return std::unexpected(services::IdempotencyError{
        services::IdempotencyErrorKind::Conflict, std::string("replayed ")
                                                      .append(replay_name(operation))
                                                      .append(" missing stored response payload")});
  }
  return std::move(*payload);
}

std::string error_payload_key() { return "error"; }

}  // namespace app
