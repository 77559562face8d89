#include "mcp/tool_json_text.hpp"

#include "json/record.hpp"

namespace mcp {

std::string tool_json_text(const contract::ListingSummary& summary) {
  std::string text;
  contract::write_listing_summary(summary, text);
  return text;
}

std::string tool_json_text(const contract::SearchResponse& response) {
  std::string text;
  contract::write_search_response(response, text);
  return text;
}

std::string tool_json_text(const contract::NegotiationResponse& negotiation) {
  return json::to_compact_text(negotiation);
}

std::string tool_json_text(const contract::ContactRevealResponse& reveal) {
  return json::to_compact_text(reveal);
}

std::string tool_json_text(const services::AgentQueryResponse& answer) {
  return json::to_compact_text(answer);
}

}  // namespace mcp
