#include "mcp/tools.hpp"

#include "mcp/listing_tools.hpp"
#include "mcp/negotiation_tools.hpp"

namespace mcp {

// Each tool adds its entry here (see tool_route.hpp), in this order: create_listing,
// search_listings, agent_query, get_listing, open_negotiation, submit_offer,
// get_negotiation_status, request_contact_reveal, approve_contact_reveal, accept_negotiation,
// reject_negotiation.
ToolRegistry build_tool_registry() {
  ToolRegistry registry;
  for (ToolEntry& entry : listing_tool_entries()) registry.insert(std::move(entry));
  for (ToolEntry& entry : negotiation_tool_entries()) registry.insert(std::move(entry));
  return registry;
}

}  // namespace mcp
