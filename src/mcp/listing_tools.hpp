#pragma once
// The four listing tools: create_listing, search_listings, agent_query and get_listing. Each
// runs its operation on the handler's back end under its claims; a listing that get_listing does
// not find fails with "not_found", "listing not found".

#include <vector>

#include "mcp/tool_registry.hpp"

namespace mcp {

// The entries of the four tools, in the order create_listing, search_listings, agent_query,
// get_listing.
std::vector<ToolEntry> listing_tool_entries();

}  // namespace mcp
