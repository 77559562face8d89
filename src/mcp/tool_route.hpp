#pragma once
// Making one registry entry: a tool's descriptor and the route that decodes the call's
// arguments into the tool's input record before running the tool's body.
//
//   CallToolResult get_listing(GetListingInput input, const McpSidecarServer& handler);
//   registry.insert(tool_entry<GetListingInput>("get_listing", "Get a listing by id",
//                                               get_listing));
//
// A body owns its decoded input and reads the claims, the timeout and the back end from the
// handler. Arguments that do not decode answer -32602 and the body does not run.

#include <expected>
#include <string>
#include <type_traits>
#include <utility>

#include "contract/schema/published_schema.hpp"
#include "json/record.hpp"
#include "mcp/call_tool_result.hpp"
#include "mcp/json_rpc.hpp"
#include "mcp/tool_inputs.hpp"
#include "mcp/tool_registry.hpp"

namespace mcp {

// -32602 "failed to deserialize parameters: " and the reader's message.
inline JsonRpcError argument_error(std::string_view reader_message) {
  return {kInvalidParams, "failed to deserialize parameters: " + std::string(reader_message)};
}

template <class Body, class Input>
concept ToolBody =
    std::is_invocable_r_v<CallToolResult, const Body&, Input, const McpSidecarServer&>;

// Absent arguments read as {}.
template <json::Described Input, ToolBody<Input> Body>
ToolRoute route_to(Body body) {
  return [body = std::move(body)](ToolInvocation invocation) -> ToolOutcome {
    std::expected<Input, std::string> input = deserialize_from_json_map<Input>(
        invocation.arguments ? std::move(*invocation.arguments) : json::Object{});
    if (!input) return std::unexpected(argument_error(input.error()));
    return body(std::move(*input), invocation.handler);
  };
}

// The entry of a tool whose input schema is the published document of Input.
template <json::Described Input, ToolBody<Input> Body>
ToolEntry tool_entry(std::string name, std::string description, Body body) {
  return ToolEntry{ToolDescriptor{std::move(name), std::move(description),
                                  contract::schema::published_schema<Input>()},
                   route_to<Input>(std::move(body))};
}

}  // namespace mcp
