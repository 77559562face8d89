#pragma once
// The bodies of the four listing tools: create_listing, search_listings, agent_query and
// get_listing. Each runs its operation under the handler's claims, back end and tool timeout and
// renders the outcome as the call's result; registry entries come from listing_tool_entries().

#include <vector>

#include "contract/requests.hpp"
#include "contract/search_request.hpp"
#include "mcp/call_tool_result.hpp"
#include "mcp/handler.hpp"
#include "mcp/tool_inputs.hpp"
#include "mcp/tool_registry.hpp"

namespace mcp {

CallToolResult create_listing(contract::CreateListingRequest request,
                              const McpSidecarServer& handler);
CallToolResult search_listings(contract::SearchRequest request, const McpSidecarServer& handler);
CallToolResult agent_query(contract::AgentQueryRequest request, const McpSidecarServer& handler);
// A listing that does not exist fails with "not_found", "listing not found".
CallToolResult get_listing(GetListingInput input, const McpSidecarServer& handler);

// The entries of the four tools, in the order create_listing, search_listings, agent_query,
// get_listing.
std::vector<ToolEntry> listing_tool_entries();

}  // namespace mcp
