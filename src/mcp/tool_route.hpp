#pragma once
// Making one registry entry: a tool's descriptor and the route that decodes the call's
// arguments into the tool's input record, runs the tool's body under the tool timeout (counted
// from when the call's request was taken) and renders what it yields as the call's result.
//
//   services::AppResult<contract::SearchResponse> search_listings(
//       contract::SearchRequest request, const McpSidecarServer& handler);
//   registry.insert(tool_entry<contract::SearchRequest>("search_listings", "Search listings",
//                                                       search_listings));
//
// A body owns its decoded input and reads the claims and the back end from the handler; it
// yields an operation's outcome or, when it answers a case of its own, the result text or
// failure itself. Arguments that do not decode answer -32602 and the body does not run.

#include <concepts>
#include <expected>
#include <string>
#include <utility>

#include "contract/schema/published_schema.hpp"
#include "json/record.hpp"
#include "mcp/call_tool_result.hpp"
#include "mcp/handler.hpp"
#include "mcp/json_rpc.hpp"
#include "mcp/run_tool_with_timeout.hpp"
#include "mcp/tool_inputs.hpp"
#include "mcp/tool_json_text.hpp"
#include "mcp/tool_registry.hpp"

namespace mcp {

// -32602 "failed to deserialize parameters: " and the reader's message.
inline JsonRpcError argument_error(std::string_view reader_message) {
  return {kInvalidParams, "failed to deserialize parameters: " + std::string(reader_message)};
}

// A body's own result text or failure stays as it is.
[[nodiscard]] inline ToolBodyResult render_outcome(ToolBodyResult result) { return result; }

template <class Body, class Input>
concept ToolBody = requires(const Body& body, Input input, const McpSidecarServer& handler) {
  { render_outcome(body(std::move(input), handler)) } -> std::same_as<ToolBodyResult>;
};

// A call's arguments decoded into the tool's input; absent arguments read as {}.
template <json::Described Input>
std::expected<Input, std::string> decode_arguments(const json::CheckedText* arguments_json) {
  return arguments_json != nullptr ? deserialize_from_json_text<Input>(*arguments_json)
                                   : deserialize_from_json_map<Input>(json::Object{});
}

template <json::Described Input>
bool arguments_decode(const json::CheckedText* arguments_json) {
  return decode_arguments<Input>(arguments_json).has_value();
}

template <json::Described Input, ToolBody<Input> Body>
ToolRoute route_to(Body body) {
  return [body = std::move(body)](ToolInvocation invocation) -> ToolOutcome {
    std::expected<Input, std::string> input = decode_arguments<Input>(invocation.arguments_json);
    if (!input) return std::unexpected(argument_error(input.error()));
    const McpSidecarServer& handler = invocation.handler;
    return to_call_tool_result(run_tool_with_timeout(
        handler.tool_timeout, invocation.taken_at,
        handler.calls_may_wait() ? BodyWaits::kMay : BodyWaits::kNever,
        [&] { return render_outcome(body(std::move(*input), handler)); }, &handler.calls_cutoff()));
  };
}

// The entry of a tool whose input schema is the published document of Input.
template <json::Described Input, ToolBody<Input> Body>
ToolEntry tool_entry(std::string name, std::string description, Body body) {
  return ToolEntry{ToolDescriptor{std::move(name), std::move(description),
                                  contract::schema::published_schema<Input>()},
                   route_to<Input>(std::move(body)), &arguments_decode<Input>};
}

}  // namespace mcp
