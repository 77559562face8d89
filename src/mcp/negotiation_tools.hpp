#pragma once
// The bodies of the seven negotiation tools: open_negotiation, submit_offer,
// get_negotiation_status, request_contact_reveal, approve_contact_reveal, accept_negotiation
// and reject_negotiation. Each runs under the handler's tool timeout: the keyed ones first write
// the request's fingerprint and read the clock once for the whole call, then the operation runs
// on the handler's back end under its claims and the outcome becomes the call's result.
// approve_contact_reveal has no key and reads its time itself, after authorization.

#include <vector>

#include "contract/requests.hpp"
#include "mcp/call_tool_result.hpp"
#include "mcp/handler.hpp"
#include "mcp/tool_inputs.hpp"
#include "mcp/tool_registry.hpp"

namespace mcp {

CallToolResult open_negotiation(contract::OpenNegotiationRequest request,
                                const McpSidecarServer& handler);
CallToolResult submit_offer(SubmitOfferInput input, const McpSidecarServer& handler);
CallToolResult get_negotiation_status(GetNegotiationStatusInput input,
                                      const McpSidecarServer& handler);
CallToolResult request_contact_reveal(RequestContactRevealInput input,
                                      const McpSidecarServer& handler);
CallToolResult approve_contact_reveal(ApproveContactRevealInput input,
                                      const McpSidecarServer& handler);
CallToolResult accept_negotiation(AcceptNegotiationInput input, const McpSidecarServer& handler);
CallToolResult reject_negotiation(RejectNegotiationInput input, const McpSidecarServer& handler);

// The entries of the seven tools, in the order open_negotiation, submit_offer,
// get_negotiation_status, request_contact_reveal, approve_contact_reveal, accept_negotiation,
// reject_negotiation.
std::vector<ToolEntry> negotiation_tool_entries();

}  // namespace mcp
