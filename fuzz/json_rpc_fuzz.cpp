// Decoding of one client line: it agrees with a plain reading of the line's whole value, a line
// that decodes renders as one line of JSON that decodes to the same message, and a response to
// it is one line of JSON that carries its id.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "fuzz_support.hpp"
#include "json/parse.hpp"
#include "mcp/json_rpc.hpp"

namespace {

// The arguments of a decoded call, read whole; none when it has none.
std::optional<json::Value> arguments_value(const mcp::CallToolParams& call) {
  // The parse result is taken without a test, so this relies on the text held in arguments_json
  // being JSON already.
  if (!call.arguments_json) return std::nullopt;
  return json::parse(call.arguments_json->text()).value();
}

// Gives null both when the key is missing and when the value is not an object at all, so a caller
// may look inside a member of any kind without testing it first. The pointer points into the
// object passed in and must not outlive it.
const json::Value* member(const json::Value& object, std::string_view key) {
  return object.is_object() ? object.as_object().find(key) : nullptr;
}

bool is_string(const json::Value* value) { return value != nullptr && value->is_string(); }
// An explicit null counts as absent: {"params":null} passes just as {} does, while {"params":[]}
// does not.
bool is_object_or_absent(const json::Value* value) {
  return value == nullptr || value->is_null() || value->is_object();
}

// What a line is by a plain reading of its whole value: "undecodable", "skipped", "response",
// "notification <method>", "unknown request <id> <method>" or
// "request <id> <method> <tool> <arguments>", a line of the decoder's own rules.
std::string plain_reading(std::string_view line) {
  const auto parsed = json::parse(line);
  if (!parsed || !parsed->is_object()) return "undecodable";
  const json::Value* version = member(*parsed, "jsonrpc");
  if (!is_string(version) || version->as_string() != "2.0") return "undecodable";
  const json::Value* id = member(*parsed, "id");
  const json::Value* method = member(*parsed, "method");
  // An id of another kind, such as null or true, leaves this false. That is not the same as having
  // no id, which is tested apart below.
  const bool request_id = id != nullptr && (id->is_integer() || id->is_string());
  // This has to come before the params test. An unknown method is still a request whatever its
  // params look like: id 7, an unknown method foo and params [] read as "unknown request 7 foo",
  // where a known method with the same params is undecodable.
  if (request_id && is_string(method) && !mcp::method_from_name(method->as_string())) {
    return "unknown request " + json::to_compact(*id) + " " + method->as_string();
  }
  const json::Value* params = member(*parsed, "params");
  if (!is_object_or_absent(params)) return "undecodable";
  // From here null params are treated as none, so the lookups below need only test the pointer.
  if (params != nullptr && params->is_null()) params = nullptr;
  if (method == nullptr) {
    // Without a method the line can only be a response. It needs a result or an error member,
    // whose mere presence is enough even when it is null, and an id that is an integer, a string
    // or null.
    const bool answers =
        member(*parsed, "result") != nullptr || member(*parsed, "error") != nullptr;
    return answers && (request_id || (id != nullptr && id->is_null())) ? "response" : "undecodable";
  }
  if (!method->is_string()) return "undecodable";
  const std::string& name = method->as_string();
  // Only a line with no id member at all is a notification. With "id":null and a method it passes
  // this branch by and ends as undecodable.
  if (id == nullptr) {
    for (const char* known : {"notifications/initialized", "notifications/cancelled",
                              "notifications/progress", "notifications/roots/list_changed"}) {
      if (name == known) return "notification " + name;
    }
    // The prefix decides between the two: an unlisted "notifications/foo" is skipped, while
    // "tools/call" without an id is undecodable.
    return name.starts_with("notifications/") ? "skipped" : "undecodable";
  }
  if (!request_id) return "undecodable";
  // A dash stands for a part the request does not have. Methods other than the two below keep both
  // dashes, and nothing inside their params is looked at.
  std::string tool = "-";
  std::string arguments = "-";
  if (name == "initialize") {
    const json::Value* info = params ? member(*params, "clientInfo") : nullptr;
    const json::Value* capabilities = params ? member(*params, "capabilities") : nullptr;
    // The null test of info must stay ahead of the lookups that dereference it. A clientInfo that
    // is not an object yields no name and is refused by is_string.
    if (!is_string(params ? member(*params, "protocolVersion") : nullptr) ||
        capabilities == nullptr || !capabilities->is_object() || info == nullptr ||
        !is_string(member(*info, "name")) || !is_string(member(*info, "version"))) {
      return "undecodable";
    }
  } else if (name == "tools/call") {
    const json::Value* tool_name = params ? member(*params, "name") : nullptr;
    const json::Value* given = params ? member(*params, "arguments") : nullptr;
    if (!is_string(tool_name) || !is_object_or_absent(given)) return "undecodable";
    tool = tool_name->as_string();
    // Null arguments keep the dash like missing ones, whereas an empty object gives "{}", so a
    // call with no arguments stays distinct from a call with empty ones.
    if (given != nullptr && !given->is_null()) arguments = json::to_compact(*given);
  }
  return "request " + json::to_compact(*id) + " " + name + " " + tool + " " + arguments;
}

// Puts the decoder's result into the same words as plain_reading, so that the two compare as
// strings; a change of wording in one must be made in both. Every failure but the unknown
// notification becomes "undecodable", so which failure it was is not compared.
std::string decoded_reading(const std::expected<mcp::ClientMessage, mcp::DecodeFailure>& message) {
  if (!message) {
    return message.error() == mcp::DecodeFailure::kUnknownNotification ? "skipped" : "undecodable";
  }
  if (std::holds_alternative<mcp::ResponseMessage>(*message)) return "response";
  if (const auto* notification = std::get_if<mcp::NotificationMessage>(&*message)) {
    return "notification " + notification->method;
  }
  if (const auto* unknown = std::get_if<mcp::UnknownRequestMessage>(&*message)) {
    return "unknown request " + json::to_compact(unknown->id) + " " + unknown->method;
  }
  // The kinds handled above leave the request; std::get throws if the variant holds anything else.
  const auto& request = std::get<mcp::RequestMessage>(*message);
  std::string tool = "-";
  std::string arguments = "-";
  if (const auto* call = std::get_if<mcp::CallToolParams>(&request.request.params)) {
    tool = call->name;
    // Parsing and rewriting the arguments removes the line's own white space, and plain_reading
    // uses the same writer, so equal values give equal text.
    if (call->arguments_json) arguments = json::to_compact(arguments_value(*call).value());
  }
  return "request " + json::to_compact(request.id) + " " +
         std::string(mcp::method_name(request.request.method)) + " " + tool + " " + arguments;
}

bool same_request(const mcp::ClientRequest& a, const mcp::ClientRequest& b) {
  // Equal indexes are what keep the std::get calls on b from throwing below.
  if (a.method != b.method || a.params.index() != b.params.index()) return false;
  if (const auto* call = std::get_if<mcp::CallToolParams>(&a.params)) {
    const auto& other = std::get<mcp::CallToolParams>(b.params);
    // Arguments are compared as values and not as text, and a call without arguments equals only
    // another one without.
    return call->name == other.name && arguments_value(*call) == arguments_value(other);
  }
  if (const auto* initialize = std::get_if<mcp::InitializeParams>(&a.params)) {
    return *initialize == std::get<mcp::InitializeParams>(b.params);
  }
  // For the remaining params only the method and the kind of params are compared.
  return true;
}

void check_response_line(const mcp::RequestId& id, const mcp::Answer& answer) {
  const std::string line = mcp::response_line(id, answer);
  // This looks for a raw newline byte; one escaped inside a JSON string is a backslash and an n
  // and does not count.
  fuzz::require(line.find('\n') == std::string::npos, "a response is one line");
  const auto response = json::parse(line);
  fuzz::require(response.has_value() && response->is_object(), "a response is a JSON object");
  const json::Value* echoed = response->as_object().find("id");
  fuzz::require(echoed != nullptr && *echoed == id, "a response carries the request's id");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view line = fuzz::as_text(data, size);
  const auto message = mcp::decode_message(line);
  // Comes before the early return so that refused and skipped lines are compared too.
  fuzz::require(decoded_reading(message) == plain_reading(line),
                "decoding agrees with a plain reading of the whole line");
  if (!message) return 0;

  // The rendering is made from the input line, not from the decoded message. The index test that
  // follows also allows the std::get calls on *again in the branches below. A response has no
  // branch, so only its kind is checked.
  const std::string rendered = mcp::render_message(line);
  fuzz::require(rendered.find('\n') == std::string::npos, "a rendering is one line");
  const auto again = mcp::decode_message(rendered);
  fuzz::require(again.has_value() && again->index() == message->index(),
                "a rendering decodes as the same kind of message");

  if (const auto* request = std::get_if<mcp::RequestMessage>(&*message)) {
    const auto& reread = std::get<mcp::RequestMessage>(*again);
    fuzz::require(reread.id == request->id && same_request(reread.request, request->request),
                  "a rendering decodes to the same request");
    check_response_line(request->id, mcp::Answer(std::string(R"({"ok":true})")));
    // The error message holds a quote, a newline and a control character, which must be escaped
    // for the response to stay one line of valid JSON.
    check_response_line(request->id,
                        std::unexpected(mcp::JsonRpcError{
                            mcp::kInvalidParams, "failed to deserialize parameters: \"\n\u0001"}));
  } else if (const auto* unknown = std::get_if<mcp::UnknownRequestMessage>(&*message)) {
    const auto& reread = std::get<mcp::UnknownRequestMessage>(*again);
    fuzz::require(reread.id == unknown->id && reread.method == unknown->method,
                  "a rendering decodes to the same unknown request");
    const std::string line = mcp::method_not_found_line(*unknown);
    const auto answer = json::parse(line);
    fuzz::require(line.find('\n') == std::string::npos && answer.has_value() &&
                      answer->is_object() && *answer->as_object().find("id") == unknown->id,
                  "a method-not-found answer is one line of JSON that carries the request's id");
  } else if (const auto* notification = std::get_if<mcp::NotificationMessage>(&*message)) {
    fuzz::require(std::get<mcp::NotificationMessage>(*again).method == notification->method,
                  "a rendering decodes to the same notification");
  }
  return 0;
}
