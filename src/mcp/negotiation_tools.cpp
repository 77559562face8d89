#include "mcp/negotiation_tools.hpp"

#include <string>
#include <utility>

#include "app/accept_negotiation.hpp"
#include "app/approve_contact_reveal.hpp"
#include "app/get_negotiation_status.hpp"
#include "app/open_negotiation.hpp"
#include "app/reject_negotiation.hpp"
#include "app/request_contact_reveal.hpp"
#include "app/submit_offer.hpp"
#include "mcp/run_tool_with_timeout.hpp"
#include "mcp/tool_json_text.hpp"
#include "mcp/tool_route.hpp"
#include "services/clock.hpp"

namespace mcp {

CallToolResult open_negotiation(contract::OpenNegotiationRequest request,
                                const McpSidecarServer& handler) {
  return to_call_tool_result(run_tool_with_timeout(handler.tool_timeout, [&] {
    const std::string fingerprint = contract::fingerprint_text(request);
    const std::string now = services::utc_now_rfc3339();
    return render_outcome(
        app::open_negotiation(*handler.app, handler.claims, request, fingerprint, now));
  }));
}

CallToolResult submit_offer(SubmitOfferInput input, const McpSidecarServer& handler) {
  return to_call_tool_result(run_tool_with_timeout(handler.tool_timeout, [&] {
    const std::string fingerprint = fingerprint_text(input);
    const contract::SubmitOfferRequest request{.offer_currency = input.offer_currency,
                                               .offer_amount = input.offer_amount,
                                               .idempotency_key = input.idempotency_key};
    const std::string now = services::utc_now_rfc3339();
    return render_outcome(app::submit_offer(*handler.app, handler.claims, input.negotiation_id,
                                            request, fingerprint, now));
  }));
}

CallToolResult get_negotiation_status(GetNegotiationStatusInput input,
                                      const McpSidecarServer& handler) {
  return to_call_tool_result(run_tool_with_timeout(handler.tool_timeout, [&] {
    return render_outcome(
        app::get_negotiation_status(*handler.app, handler.claims, input.negotiation_id));
  }));
}

CallToolResult request_contact_reveal(RequestContactRevealInput input,
                                      const McpSidecarServer& handler) {
  return to_call_tool_result(run_tool_with_timeout(handler.tool_timeout, [&] {
    const std::string fingerprint = fingerprint_text(input);
    const contract::ContactRevealRequest request{.idempotency_key = input.idempotency_key};
    const std::string now = services::utc_now_rfc3339();
    return render_outcome(app::request_contact_reveal(
        *handler.app, handler.claims, input.negotiation_id, request, fingerprint, now));
  }));
}

CallToolResult approve_contact_reveal(ApproveContactRevealInput input,
                                      const McpSidecarServer& handler) {
  return to_call_tool_result(run_tool_with_timeout(handler.tool_timeout, [&] {
    return render_outcome(
        app::approve_contact_reveal(*handler.app, handler.claims, input.reveal_id));
  }));
}

CallToolResult accept_negotiation(AcceptNegotiationInput input, const McpSidecarServer& handler) {
  return to_call_tool_result(run_tool_with_timeout(handler.tool_timeout, [&] {
    const std::string fingerprint = fingerprint_text(input);
    const std::string now = services::utc_now_rfc3339();
    return render_outcome(app::accept_negotiation(*handler.app, handler.claims,
                                                  input.negotiation_id, input.idempotency_key,
                                                  fingerprint, now));
  }));
}

CallToolResult reject_negotiation(RejectNegotiationInput input, const McpSidecarServer& handler) {
  return to_call_tool_result(run_tool_with_timeout(handler.tool_timeout, [&] {
    const std::string fingerprint = fingerprint_text(input);
    const std::string now = services::utc_now_rfc3339();
    return render_outcome(app::reject_negotiation(*handler.app, handler.claims,
                                                  input.negotiation_id, input.idempotency_key,
                                                  fingerprint, now));
  }));
}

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
