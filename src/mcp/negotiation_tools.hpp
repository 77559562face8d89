#pragma once
// The seven negotiation tools: open_negotiation, submit_offer, get_negotiation_status,
// request_contact_reveal, approve_contact_reveal, accept_negotiation and reject_negotiation. The
// keyed ones first write the request's fingerprint and read the clock once for the whole call,
// then the operation runs on the handler's back end under its claims. approve_contact_reveal has
// no key and reads its time itself, after authorization.

#include <vector>

#include "mcp/tool_registry.hpp"

namespace mcp {

// The entries of the seven tools, in the order open_negotiation, submit_offer,
// get_negotiation_status, request_contact_reveal, approve_contact_reveal, accept_negotiation,
// reject_negotiation.
std::vector<ToolEntry> negotiation_tool_entries();

}  // namespace mcp
