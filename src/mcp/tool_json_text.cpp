#include "mcp/tool_json_text.hpp"

#include <cassert>
#include <string_view>
#include <utility>

#include "json/record.hpp"
#include "json/write.hpp"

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

std::string tool_json_text(services::AgentQueryResponse answer) {
  // The message quotes the question, which can be megabytes long: the text is written around
  // it in its own buffer. The message is the record's first member, so the record written with
  // an empty one gives the members that follow it.
  constexpr std::string_view kEmptyMessage = R"({"message":"")";
  std::string text = std::move(answer.message);
  answer.message.clear();
  const std::string rest = json::to_compact_text(answer);
  assert(rest.starts_with(kEmptyMessage));
  json::wrap_as_string(text, R"({"message":)", std::string_view(rest).substr(kEmptyMessage.size()));
  return text;
}

}  // namespace mcp
