#pragma once
// The success text of a tool call: the response record as compact JSON, members in the
// record's declaration order, absent optional members left out (a listing's quantity is written
// as null). Writing cannot fail: a non-finite number is written as null.

#include <string>

#include "contract/contact_reveal_response.hpp"
#include "contract/listing_summary.hpp"
#include "contract/negotiation_response.hpp"
#include "contract/search_response.hpp"
#include "services/agent_query_response.hpp"

namespace mcp {

// create_listing, get_listing.
std::string tool_json_text(const contract::ListingSummary& summary);
// search_listings: {"items":[…],"applied_sort_by":…} with "next_cursor" last when present.
std::string tool_json_text(const contract::SearchResponse& response);
// open_negotiation, submit_offer, accept_negotiation, reject_negotiation,
// get_negotiation_status.
std::string tool_json_text(const contract::NegotiationResponse& negotiation);
// request_contact_reveal, approve_contact_reveal.
std::string tool_json_text(const contract::ContactRevealResponse& reveal);
// agent_query: "actions" left out when empty, "listing_ids" left out when absent and [] when
// present but empty.
std::string tool_json_text(const services::AgentQueryResponse& answer);

}  // namespace mcp
