/*
 * Adapts seven negotiation tool calls to the app layer. A handler takes its typed input by value,
 * derives what the operation needs beyond it, and returns the app's result unchanged, so turning
 * results into tool output is left to the code behind tool_entry. Five handlers derive a
 * fingerprint and a time; the status query and the reveal approval pass on just an id.
 */
#include "mcp/negotiation_tools.hpp"

#include <string>

#include "app/accept_negotiation.hpp"
#include "app/approve_contact_reveal.hpp"
#include "app/get_negotiation_status.hpp"
#include "app/open_negotiation.hpp"
#include "app/reject_negotiation.hpp"
#include "app/request_contact_reveal.hpp"
#include "app/submit_offer.hpp"
#include "contract/requests.hpp"
#include "mcp/tool_route.hpp"
#include "services/clock.hpp"

namespace mcp {
namespace {

// The return type is deduced from the app call, so this definition must stay above
// negotiation_tool_entries, which takes its address; the same holds for the other handlers.
auto open_negotiation(contract::OpenNegotiationRequest request, const McpSidecarServer& handler) {
  const std::string fingerprint = contract::fingerprint_text(request);
  const std::string now = services::utc_now_rfc3339();
  return app::open_negotiation(*handler.app, handler.claims, request, fingerprint, now);
}

auto submit_offer(SubmitOfferInput input, const McpSidecarServer& handler) {
  const std::string fingerprint = fingerprint_text(input);
  const std::string now = services::utc_now_rfc3339();
  // The input goes in twice: its negotiation_id picks the negotiation, and the whole object
  // follows as the offer.
  return app::submit_offer(*handler.app, handler.claims, input.negotiation_id, input, fingerprint,
                           now);
}

// Takes neither fingerprint nor time, as the input's id is all that the query is given.
auto get_negotiation_status(GetNegotiationStatusInput input, const McpSidecarServer& handler) {
  return app::get_negotiation_status(*handler.app, handler.claims, input.negotiation_id);
}

auto request_contact_reveal(RequestContactRevealInput input, const McpSidecarServer& handler) {
  const std::string fingerprint = fingerprint_text(input);
  const std::string now = services::utc_now_rfc3339();
  return app::request_contact_reveal(*handler.app, handler.claims, input.negotiation_id, input,
                                     fingerprint, now);
}

// Works from the reveal's own id, unlike the other handlers that act on something existing, which
// go by negotiation_id.
auto approve_contact_reveal(ApproveContactRevealInput input, const McpSidecarServer& handler) {
  return app::approve_contact_reveal(*handler.app, handler.claims, input.reveal_id);
}

auto accept_negotiation(AcceptNegotiationInput input, const McpSidecarServer& handler) {
  const std::string fingerprint = fingerprint_text(input);
  const std::string now = services::utc_now_rfc3339();
  // Just the id and the key are taken out of the input here; the operation sees the input as a
  // whole only through the fingerprint, which is why that is computed from the full object.
  return app::accept_negotiation(*handler.app, handler.claims, input.negotiation_id,
                                 input.idempotency_key, fingerprint, now);
}

// Same steps and argument order as accept_negotiation, with a different input type and operation;
// a change to how one passes its key or fingerprint likely belongs in both.
auto reject_negotiation(RejectNegotiationInput input, const McpSidecarServer& handler) {
  const std::string fingerprint = fingerprint_text(input);
  const std::string now = services::utc_now_rfc3339();
  return app::reject_negotiation(*handler.app, handler.claims, input.negotiation_id,
                                 input.idempotency_key, fingerprint, now);
}

}  // namespace

// Each template argument is the type its handler takes as first parameter, so changing a handler's
// input means changing its entry too.
std::vector<ToolEntry> negotiation_tool_entries() {
  std::vector<ToolEntry> entries;
  entries.push_back(tool_entry<contract::OpenNegotiationRequest>(
      "open_negotiation", "Open a negotiation", &open_negotiation));
  entries.push_back(tool_entry<SubmitOfferInput>("submit_offer", "Submit an offer", &submit_offer));
  entries.push_back(tool_entry<GetNegotiationStatusInput>(
      "get_negotiation_status", "Get negotiation status", &get_negotiation_status));
  entries.push_back(tool_entry<RequestContactRevealInput>(
      "request_contact_reveal", "Request contact reveal for a reserved negotiation",
      &request_contact_reveal));
  entries.push_back(tool_entry<ApproveContactRevealInput>(
      "approve_contact_reveal", "Approve a contact reveal", &approve_contact_reveal));
  entries.push_back(tool_entry<AcceptNegotiationInput>("accept_negotiation", "Accept a negotiation",
                                                       &accept_negotiation));
  entries.push_back(tool_entry<RejectNegotiationInput>("reject_negotiation", "Reject a negotiation",
                                                       &reject_negotiation));
  return entries;
}

}  // namespace mcp
