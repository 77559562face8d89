#include "mcp/json_rpc.hpp"

#include <array>
#include <utility>

#include "json/parse.hpp"
#include "json/write.hpp"

namespace mcp {
namespace {

constexpr std::array<std::string_view, 13> kMethodNames = {"initialize",
                                                           "ping",
                                                           "tools/list",
                                                           "tools/call",
                                                           "prompts/list",
                                                           "resources/list",
                                                           "resources/templates/list",
                                                           "completion/complete",
                                                           "logging/setLevel",
                                                           "prompts/get",
                                                           "resources/read",
                                                           "resources/subscribe",
                                                           "resources/unsubscribe"};

constexpr std::array<std::string_view, 4> kClientNotifications = {
    "notifications/initialized", "notifications/cancelled", "notifications/progress",
    "notifications/roots/list_changed"};

constexpr std::string_view kNotificationPrefix = "notifications/";

const std::string* string_member(const json::Object& object, std::string_view key) {
  const json::Value* value = object.find(key);
  return value != nullptr && value->is_string() ? &value->as_string() : nullptr;
}

json::Object* object_member(json::Object& object, std::string_view key) {
  json::Value* value = object.find(key);
  return value != nullptr && value->is_object() ? &value->as_object() : nullptr;
}

std::optional<InitializeParams> decode_initialize_params(json::Object* params) {
  if (params == nullptr) return std::nullopt;
  const std::string* protocol_version = string_member(*params, "protocolVersion");
  json::Object* capabilities = object_member(*params, "capabilities");
  json::Object* client_info = object_member(*params, "clientInfo");
  if (protocol_version == nullptr || capabilities == nullptr || client_info == nullptr) {
    return std::nullopt;
  }
  const std::string* name = string_member(*client_info, "name");
  const std::string* version = string_member(*client_info, "version");
  if (name == nullptr || version == nullptr) return std::nullopt;
  return InitializeParams{*protocol_version, std::move(*capabilities), {*name, *version}};
}

std::optional<CallToolParams> decode_call_tool_params(json::Object* params) {
  if (params == nullptr) return std::nullopt;
  const std::string* name = string_member(*params, "name");
  if (name == nullptr) return std::nullopt;
  CallToolParams decoded{*name, std::nullopt};
  json::Value* arguments = params->find("arguments");
  if (arguments != nullptr && !arguments->is_null()) {
    if (!arguments->is_object()) return std::nullopt;
    decoded.arguments = std::move(arguments->as_object());
  }
  return decoded;
}

bool is_request_id(const json::Value& id) { return id.is_integer() || id.is_string(); }

}  // namespace

std::string_view method_name(Method method) {
  return kMethodNames[static_cast<std::size_t>(method)];
}

std::optional<Method> method_from_name(std::string_view name) {
  for (std::size_t i = 0; i < kMethodNames.size(); ++i) {
    if (kMethodNames[i] == name) return static_cast<Method>(i);
  }
  return std::nullopt;
}

std::expected<ClientMessage, DecodeFailure> decode_message(std::string_view line) {
  const auto undecodable = std::unexpected(DecodeFailure::kUndecodable);
  std::expected<json::Value, json::ParseError> parsed = json::parse(line);
  if (!parsed || !parsed->is_object()) return undecodable;
  json::Object& message = parsed->as_object();
  const std::string* version = string_member(message, "jsonrpc");
  if (version == nullptr || *version != "2.0") return undecodable;

  json::Value* params_value = message.find("params");
  json::Object* params = nullptr;
  if (params_value != nullptr && !params_value->is_null()) {
    if (!params_value->is_object()) return undecodable;
    params = &params_value->as_object();
  }

  json::Value* id = message.find("id");
  const json::Value* method_value = message.find("method");
  if (method_value == nullptr) {
    const bool answers = message.contains("result") || message.contains("error");
    if (id == nullptr || !answers || !(is_request_id(*id) || id->is_null())) return undecodable;
    return ResponseMessage{};
  }
  if (!method_value->is_string()) return undecodable;
  const std::string& name = method_value->as_string();

  if (id == nullptr) {
    for (const std::string_view known : kClientNotifications) {
      if (name == known) return NotificationMessage{name};
    }
    if (name.starts_with(kNotificationPrefix)) {
      return std::unexpected(DecodeFailure::kUnknownNotification);
    }
    return undecodable;
  }
  if (!is_request_id(*id)) return undecodable;
  const std::optional<Method> method = method_from_name(name);
  if (!method) return undecodable;

  RequestMessage request{std::move(*id), ClientRequest{*method, std::monostate{}}};
  if (*method == Method::kInitialize) {
    std::optional<InitializeParams> decoded = decode_initialize_params(params);
    if (!decoded) return undecodable;
    request.request.params = std::move(*decoded);
  } else if (*method == Method::kToolsCall) {
    std::optional<CallToolParams> decoded = decode_call_tool_params(params);
    if (!decoded) return undecodable;
    request.request.params = std::move(*decoded);
  }
  return request;
}

std::string render_message(std::string_view line) {
  const std::expected<json::Value, json::ParseError> parsed = json::parse(line);
  return parsed ? json::to_compact(*parsed) : std::string(line);
}

std::string response_line(const RequestId& id, Answer answer) {
  std::string head = R"({"jsonrpc":"2.0","id":)";
  json::write_compact(id, head);
  if (answer) {
    head.append(R"(,"result":)");
    // Results are written with spare room at their end, so the head only shifts the text in
    // place; a new buffer as long as the result would cost fresh pages and a copy.
    std::string line = std::move(*answer);
    line.insert(0, head);
    line.push_back('}');
    return line;
  }
  std::string& line = head;
  line.append(R"(,"error":{"code":)");
  line.append(std::to_string(answer.error().code));
  line.append(R"(,"message":)");
  json::write_string(answer.error().message, line);
  line.append("}}");
  return line;
}

}  // namespace mcp
