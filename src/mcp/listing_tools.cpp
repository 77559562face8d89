/*
 * Adapts four tool calls to the app layer: each handler takes its typed request by value and
 * passes on the server's app and claims. Two return the app's result as it comes, while
 * create_listing and get_listing turn theirs into a ToolBodyResult themselves. The entry list at
 * the end ties each handler to its input type and tool name.
 */
#include "mcp/listing_tools.hpp"

#include <string>
#include <utility>

#include "app/agent_query.hpp"
#include "app/create_listing.hpp"
#include "app/listing_reads.hpp"
#include "contract/requests.hpp"
#include "contract/search_request.hpp"
#include "mcp/tool_route.hpp"
#include "services/clock.hpp"

namespace mcp {
namespace {

ToolBodyResult create_listing(contract::CreateListingRequest request,
                              const McpSidecarServer& handler) {
  // The time is fixed here as text and handed down, so the operation gets its time from the
  // caller.
  const std::string now = services::utc_now_rfc3339();
  return render_outcome(app::create_listing(*handler.app, handler.claims, request, now));
}

auto search_listings(contract::SearchRequest request, const McpSidecarServer& handler) {
  return app::search_listings(*handler.app, handler.claims, request);
}

auto agent_query(contract::AgentQueryRequest request, const McpSidecarServer& handler) {
  return app::agent_query(*handler.app, handler.claims, std::move(request));
}

ToolBodyResult get_listing(GetListingInput input, const McpSidecarServer& handler) {
  auto listing = app::get_listing(*handler.app, handler.claims, input.listing_id);
  if (!listing) return std::unexpected(map_app_error(std::move(listing.error())));
  // A lookup can succeed and still hold no listing. The error test has to come first, since
  // dereferencing a failed std::expected is undefined.
  if (!*listing) {
    return std::unexpected(
        ToolFailure{ToolFailureCode::NotFound, "listing not found", std::nullopt});
  }
  // The first star opens the expected, the second the listing inside it; both were tested above.
  return tool_json_text(**listing);
}

}  // namespace

std::vector<ToolEntry> listing_tool_entries() {
  std::vector<ToolEntry> entries;
  entries.push_back(tool_entry<contract::CreateListingRequest>(
      "create_listing", "Create a new listing", &create_listing));
  entries.push_back(
      tool_entry<contract::SearchRequest>("search_listings", "Search listings", &search_listings));
  entries.push_back(tool_entry<contract::AgentQueryRequest>(
      "agent_query", "Query the marketplace with natural language", &agent_query));
  entries.push_back(
      tool_entry<GetListingInput>("get_listing", "Get a listing by id", &get_listing));
  return entries;
}

}  // namespace mcp
