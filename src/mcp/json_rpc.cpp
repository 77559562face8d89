/*
 * Translates between lines of JSON-RPC text and typed messages. decode_message() checks a line,
 * then sorts it by its id, method and result or error members into a request, an unknown request,
 * a notification or a response, or reports why it cannot. Only initialize and tools/call have
 * their params decoded further, and a call's arguments stay as text. In the other direction
 * response_line() puts an answer and its request's id into one line. The functions keep no state
 * between lines.
 */
#include "mcp/json_rpc.hpp"

#include <array>
#include <utility>
#include <vector>

#include "json/parse.hpp"
#include "json/write.hpp"

namespace mcp {
namespace {

// The order is binding: method_name() uses the enumerator's value as the index, and
// method_from_name() casts the index back. A name inserted here without the same change in Method
// would shift those after it to wrong methods.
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

// Separates a notification that is merely unknown from a message that makes no sense: without an
// id, "notifications/foo" gives kUnknownNotification, but "foo" gives kUndecodable.
constexpr std::string_view kNotificationPrefix = "notifications/";

using Members = std::vector<json::MemberText>;

// The last member named `key`, as parse keeps the last of repeats; null when there is none.
const json::MemberText* find_member(const Members& members, std::string_view key) {
  for (auto member = members.rbegin(); member != members.rend(); ++member) {
    if (member->key() == key) return &*member;
  }
  return nullptr;
}

// The text of that member's value.
std::optional<std::string_view> member_text(const Members& members, std::string_view key) {
  const json::MemberText* member = find_member(members, key);
  if (member == nullptr) return std::nullopt;
  return member->value();
}

// The value of that member; a text read_object_members has checked always parses.
std::optional<json::Value> member_value(const Members& members, std::string_view key) {
  const std::optional<std::string_view> text = member_text(members, key);
  if (!text) return std::nullopt;
  std::expected<json::Value, json::ParseError> value = json::parse(*text);
  if (!value) return std::nullopt;
  return std::move(*value);
}

// A member of another type counts as missing, so callers have one failure to handle.
std::optional<std::string> string_member(const Members& members, std::string_view key) {
  std::optional<json::Value> value = member_value(members, key);
  if (!value || !value->is_string()) return std::nullopt;
  return std::move(value->as_string());
}

// The pointer leads into the object and holds only while that member stays in place and unchanged.
const std::string* string_member(const json::Object& object, std::string_view key) {
  const json::Value* value = object.find(key);
  return value != nullptr && value->is_string() ? &value->as_string() : nullptr;
}

json::Object* object_member(json::Object& object, std::string_view key) {
  json::Value* value = object.find(key);
  return value != nullptr && value->is_object() ? &value->as_object() : nullptr;
}

// Requires protocolVersion, clientInfo.name and clientInfo.version as strings and capabilities as
// an object; one that is missing or of another type refuses the whole params. Other members are
// ignored.
std::optional<InitializeParams> decode_initialize_params(std::string_view params_text) {
  std::expected<json::Value, json::ParseError> parsed = json::parse(params_text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  json::Object& params = parsed->as_object();
  const std::string* protocol_version = string_member(params, "protocolVersion");
  json::Object* capabilities = object_member(params, "capabilities");
  json::Object* client_info = object_member(params, "clientInfo");
  if (protocol_version == nullptr || capabilities == nullptr || client_info == nullptr) {
    return std::nullopt;
  }
  const std::string* name = string_member(*client_info, "name");
  const std::string* version = string_member(*client_info, "version");
  if (name == nullptr || version == nullptr) return std::nullopt;
  // Only the capabilities are moved. The strings are copied through pointers into other members,
  // which that move leaves intact.
  return InitializeParams{*protocol_version, std::move(*capabilities), {*name, *version}};
}

// The first character is enough because the texts given here come from a line already checked as
// JSON, where only an object begins with a brace.
bool is_object_text(std::string_view text) { return !text.empty() && text.front() == '{'; }

// Works on the members of params that were split off while the line was checked, so params is not
// parsed again. Arguments that are absent or null leave arguments_json empty; an array, string or
// number refuses the call.
std::optional<CallToolParams> decode_call_tool_params(const Members& params) {
  std::optional<std::string> name = string_member(params, "name");
  if (!name) return std::nullopt;
  CallToolParams call{std::move(*name), std::nullopt};
  const json::MemberText* arguments = find_member(params, "arguments");
  if (arguments != nullptr && arguments->value() != "null") {
    if (!is_object_text(arguments->value())) return std::nullopt;
    // A copy of the arguments' text, which the call keeps: the line is the reader's.
    call.arguments_json = arguments->copy_value();
  }
  return call;
}

// Null is not accepted here; decode_message() allows a null id for responses alone.
bool is_request_id(const json::Value& id) { return id.is_integer() || id.is_string(); }

}  // namespace

std::string_view method_name(Method method) {
  return kMethodNames[static_cast<std::size_t>(method)];
}

// The inverse of method_name(): the position of the match is the enumerator's value. Names are
// compared exactly, case included.
std::optional<Method> method_from_name(std::string_view name) {
  for (std::size_t i = 0; i < kMethodNames.size(); ++i) {
    if (kMethodNames[i] == name) return static_cast<Method>(i);
  }
  return std::nullopt;
}

// The order of the checks decides the outcome. An unknown method is reported before params are
// judged, a message without a method can only be a response, and one without an id only a
// notification. What remains must be a request of a known method.
std::expected<ClientMessage, DecodeFailure> decode_message(std::string_view line) {
  const auto undecodable = std::unexpected(DecodeFailure::kUndecodable);
  // The line is checked whole here, in one pass, but only the members that say what it is are
  // read; a call's arguments are read by the worker that runs it.
  const std::optional<json::ObjectMembers> read = json::read_object_members(line, "params");
  if (!read) return undecodable;
  const Members* const message = &read->members;
  const std::optional<std::string> version = string_member(*message, "jsonrpc");
  if (!version || *version != "2.0") return undecodable;

  std::optional<json::Value> id = member_value(*message, "id");
  const std::optional<json::Value> method_value = member_value(*message, "method");
  // A request of a method this server does not know is answered "method not found" whatever its
  // params hold: an array is as valid there as an object.
  std::optional<Method> method;
  // The method is looked up only under an id that a request may carry. An empty method further
  // down, where id and method name are both present, therefore means that the id was unfit.
  if (id && is_request_id(*id) && method_value && method_value->is_string()) {
    method = method_from_name(method_value->as_string());
    if (!method) return UnknownRequestMessage{std::move(*id), method_value->as_string()};
  }

  std::optional<std::string_view> params = member_text(*message, "params");
  // Null params count as absent: ping accepts them, while initialize and tools/call, which need
  // params, are refused below.
  if (params == "null") params.reset();
  // An array ends here for a known method: with id 7 and params [], "ping" is undecodable, whereas
  // "foo" has already been returned as an unknown request.
  if (params && !is_object_text(*params)) return undecodable;

  if (!method_value) {
    // Either member marks a response, and its content is not kept. A null id is allowed because
    // JSON-RPC uses it in error responses when the request's id could not be determined.
    const bool answers = member_text(*message, "result") || member_text(*message, "error");
    if (!id || !answers || !(is_request_id(*id) || id->is_null())) return undecodable;
    return ResponseMessage{};
  }
  if (!method_value->is_string()) return undecodable;
  const std::string& name = method_value->as_string();

  // Tests for a missing id, not a null one: "id":null yields a present value that holds null, so
  // such a message is no notification and is refused at the method check below.
  if (!id) {
    for (const std::string_view known : kClientNotifications) {
      if (name == known) return NotificationMessage{name};
    }
    if (name.starts_with(kNotificationPrefix)) {
      return std::unexpected(DecodeFailure::kUnknownNotification);
    }
    return undecodable;
  }
  if (!method) return undecodable;  // the id is not one a request may carry

  // The params start as std::monostate and stay so for methods other than the two below; whatever
  // object those sent is dropped.
  RequestMessage request{std::move(*id), ClientRequest{*method, std::monostate{}}};
  if (*method == Method::kInitialize) {
    if (!params) return undecodable;
    std::optional<InitializeParams> decoded = decode_initialize_params(*params);
    if (!decoded) return undecodable;
    request.request.params = std::move(*decoded);
  } else if (*method == Method::kToolsCall) {
    if (!params) return undecodable;
    std::optional<CallToolParams> decoded = decode_call_tool_params(read->inner_members);
    if (!decoded) return undecodable;
    request.request.params = std::move(*decoded);
  }
  return request;
}

// Text that does not parse is returned as it came, so there is a rendering for every line.
std::string render_message(std::string_view line) {
  const std::expected<json::Value, json::ParseError> parsed = json::parse(line);
  return parsed ? json::to_compact(*parsed) : std::string(line);
}

// A result is inserted without a check, so it must already be complete JSON. With id 7 and the
// result {} the line is {"jsonrpc":"2.0","id":7,"result":{}}. No line break is added in either
// case.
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
  // The error line is built on in the head's own buffer; the reference only gives it a fitting
  // name. The message is escaped, as it may hold a method name sent by the client.
  std::string& line = head;
  line.append(R"(,"error":{"code":)");
  line.append(std::to_string(answer.error().code));
  line.append(R"(,"message":)");
  json::write_string(answer.error().message, line);
  line.append("}}");
  return line;
}

// The message is the client's method name, the same form dispatch_client_request() gives for known
// methods that are not served.
std::string method_not_found_line(const UnknownRequestMessage& request) {
  return response_line(request.id, std::unexpected(JsonRpcError{kMethodNotFound, request.method}));
}

}  // namespace mcp
