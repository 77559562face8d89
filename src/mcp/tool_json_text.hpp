#pragma once
// The success text of a tool call: the response record as compact JSON, members in the
// record's declaration order, absent optional members left out (a listing's quantity is written
// as null). Writing cannot fail: a non-finite number is written as null.

#include <expected>
#include <string>
#include <utility>

#include "app/create_listing.hpp"
#include "contract/contact_reveal_response.hpp"
#include "contract/listing_summary.hpp"
#include "contract/negotiation_response.hpp"
#include "contract/search_response.hpp"
#include "mcp/tool_failure.hpp"
#include "services/agent_query_response.hpp"
#include "services/errors.hpp"

namespace mcp {

// create_listing, get_listing.
std::string tool_json_text(const contract::ListingSummary& summary);
// create_listing: the text the call wrote already, its stored response.
inline std::string tool_json_text(app::CreatedListing created) { return std::move(created.text); }
// search_listings: {"items":[…],"applied_sort_by":…} with "next_cursor" last when present.
std::string tool_json_text(const contract::SearchResponse& response);
// open_negotiation, submit_offer, accept_negotiation, reject_negotiation,
// get_negotiation_status.
std::string tool_json_text(const contract::NegotiationResponse& negotiation);
// request_contact_reveal, approve_contact_reveal.
std::string tool_json_text(const contract::ContactRevealResponse& reveal);
// agent_query: "actions" left out when empty, "listing_ids" left out when absent and [] when
// present but empty.
std::string tool_json_text(services::AgentQueryResponse answer);

// What a tool body yields for an operation's outcome: the response's text, or the failure its
// error maps to.
template <class Response>
[[nodiscard]] ToolBodyResult render_outcome(services::AppResult<Response> outcome) {
  if (!outcome) return std::unexpected(map_app_error(std::move(outcome.error())));
  return tool_json_text(std::move(*outcome));
}

}  // namespace mcp
