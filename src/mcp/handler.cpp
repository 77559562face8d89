/*
 * Answers decoded client requests with JSON text or a JSON-RPC error. handle() passes each request
 * to dispatch_client_request(), which picks the answer by method; a tools/call goes on to
 * call_tool(), which finds the tool in the registry, invokes it and wraps its outcome. may_wait(),
 * due_time() and refused_before_waiting() tell how a request would fare without invoking a tool,
 * and use the same registry and timeout as the call itself. The server's own members are const, so
 * requests share them without changing them.
 */
#include "mcp/handler.hpp"

#include <optional>
#include <string_view>
#include <utility>
#include <variant>

#include "json/checked_text.hpp"
#include "json/write.hpp"
#include "mcp/run_tool_with_timeout.hpp"

namespace mcp {
namespace {

// The protocol layer's own identification; the sidecar sets none of its own.
const Implementation kProtocolLayerIdentity{"marketplace-mcp", "0.1.0"};

// A comma goes before each descriptor but the first, so an empty registry gives {"tools":[]}.
std::string tools_list_json(const ToolRegistry& registry) {
  std::string out = R"({"tools":[)";
  bool first = true;
  for (const ToolDescriptor& descriptor : registry.descriptors()) {
    if (!first) out.push_back(',');
    first = false;
    append_descriptor_json(descriptor, out);
  }
  out.append("]}");
  return out;
}

// The call's arguments as a route takes them: null when the client sent none.
const json::CheckedText* arguments_of(const CallToolParams& params) {
  return params.arguments_json ? &*params.arguments_json : nullptr;
}

// Two kinds of failure leave here differently. An unknown name or an error in the outcome becomes
// a JSON-RPC error, while a tool result with is_error set is still a successful answer whose JSON
// carries the flag.
[[nodiscard]] Answer call_tool(const McpSidecarServer& server, const CallToolParams& params,
                               const RequestContext& context) {
  const ToolEntry* entry = server.tool_registry.lookup(params.name);
  if (entry == nullptr) return std::unexpected(JsonRpcError{kInvalidParams, "tool not found"});
  // The time the request was taken goes along, so that time spent before this point counts against
  // the tool's timeout.
  ToolOutcome outcome =
      entry->invoke(ToolInvocation{arguments_of(params), server, context.taken_at});
  if (!outcome) return std::unexpected(std::move(outcome.error()));
  return call_tool_result_json(std::move(*outcome));
}

}  // namespace

// The fixed pieces leave out the quotes around each value, because json::write_string adds them
// along with the escapes.
std::string server_description_json(const ServerDescription& description) {
  std::string out = R"({"protocolVersion":)";
  json::write_string(description.protocol_version, out);
  out.append(R"(,"capabilities":{"tools":{}},"serverInfo":{"name":)");
  json::write_string(description.server_info.name, out);
  out.append(R"(,"version":)");
  json::write_string(description.server_info.version, out);
  out.append(R"(},"instructions":)");
  json::write_string(description.instructions, out);
  out.push_back('}');
  return out;
}

McpSidecarServer::McpSidecarServer(services::Claims claims, ToolTimeout tool_timeout,
                                   ToolRegistry tool_registry,
                                   std::shared_ptr<services::AppState> app)
    : claims(std::move(claims)),
      tool_timeout(tool_timeout),
      tool_registry(std::move(tool_registry)),
      app(std::move(app)) {}

ServerDescription McpSidecarServer::server_info() const {
  return {std::string(kProtocolVersion), kProtocolLayerIdentity,
          "Marketplace desktop MCP sidecar. Tool execution timeout: " +
              tool_timeout.milliseconds_text() +
              "ms. Use MCP_TOOL_TIMEOUT_MS env var to configure."};
}

Answer McpSidecarServer::handle(const ClientRequest& request, const RequestContext& context) const {
  return dispatch_client_request(*this, request, context);
}

// Without a back end nothing can wait, so a null app is answered here and not dereferenced.
bool McpSidecarServer::calls_may_wait() const { return app != nullptr && app->operations_may_wait; }

// A call of an unregistered tool counts as not waiting: call_tool() answers it from the lookup
// alone.
bool McpSidecarServer::may_wait(const ClientRequest& request) const {
  const auto* call = std::get_if<CallToolParams>(&request.params);
  return call != nullptr && calls_may_wait() && tool_registry.lookup(call->name) != nullptr;
}

// The request is not looked at: whatever its method, the time comes from the one timeout of this
// server.
std::optional<std::chrono::steady_clock::time_point> McpSidecarServer::due_time(
    const ClientRequest& /*request*/, std::chrono::steady_clock::time_point taken_at) const {
  return deadline_after(taken_at, tool_timeout);
}

// True only when the tool is registered, has a decoder and that decoder rejects the arguments. An
// unknown tool gives false, as call_tool() refuses it by name, and so does a tool without a
// decoder, whose arguments cannot be judged here.
bool McpSidecarServer::refused_before_waiting(const ClientRequest& request) const {
  const auto* call = std::get_if<CallToolParams>(&request.params);
  if (call == nullptr) return false;
  const ToolEntry* entry = tool_registry.lookup(call->name);
  return entry != nullptr && entry->arguments_decode != nullptr &&
         !entry->arguments_decode(arguments_of(*call));
}

// The peer is optional in the context; without one the client's parameters are dropped and the
// description is the same.
ServerDescription answer_initialize(const McpSidecarServer& server, const InitializeParams& params,
                                    const RequestContext& context) {
  if (context.peer) context.peer->store_client_info_once(params);
  return server.server_info();
}

// The params must hold the alternative that belongs to the method, or std::get throws
// std::bad_variant_access; decode_message() fills them that way for initialize and tools/call.
// Listing methods without content get an empty list.
Answer dispatch_client_request(const McpSidecarServer& server, const ClientRequest& request,
                               const RequestContext& context) {
  switch (request.method) {
    case Method::kInitialize:
      return server_description_json(
          answer_initialize(server, std::get<InitializeParams>(request.params), context));
    case Method::kPing:
      return "{}";
    case Method::kToolsList:
      return tools_list_json(server.tool_registry);
    case Method::kToolsCall:
      return call_tool(server, std::get<CallToolParams>(request.params), context);
    case Method::kPromptsList:
      return R"({"prompts":[]})";
    case Method::kResourcesList:
      return R"({"resources":[]})";
    case Method::kResourceTemplatesList:
      return R"({"resourceTemplates":[]})";
    // These methods are known by name but not served. They leave the switch for the error below,
    // whose message is the method's name, just as for a name that decode_message() does not know.
    case Method::kCompletionComplete:
    case Method::kLoggingSetLevel:
    case Method::kPromptsGet:
    case Method::kResourcesRead:
    case Method::kResourcesSubscribe:
    case Method::kResourcesUnsubscribe:
      break;
  }
  return std::unexpected(JsonRpcError{kMethodNotFound, std::string(method_name(request.method))});
}

}  // namespace mcp
