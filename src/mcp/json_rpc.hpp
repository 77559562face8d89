#pragma once
// The JSON-RPC 2.0 messages of MCP as this server reads and writes them, one message per line.
// A client line decodes into a request of one of the thirteen known methods, a request of a
// method the server does not know, a notification or a response; anything else is undecodable.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "json/checked_text.hpp"
#include "json/value.hpp"

namespace mcp {

enum class Method : std::uint8_t {
  kInitialize,
  kPing,
  kToolsList,
  kToolsCall,
  kPromptsList,
  kResourcesList,
  kResourceTemplatesList,
  kCompletionComplete,
  kLoggingSetLevel,
  kPromptsGet,
  kResourcesRead,
  kResourcesSubscribe,
  kResourcesUnsubscribe,
};

// "initialize", "tools/call", "resources/templates/list", ...
std::string_view method_name(Method method);
std::optional<Method> method_from_name(std::string_view name);

// A name and a version, as the client and the server identify themselves.
struct Implementation {
  std::string name;
  std::string version;

  friend bool operator==(const Implementation&, const Implementation&) = default;
};

struct InitializeParams {
  std::string protocol_version;
  json::Object capabilities;
  Implementation client_info;

  friend bool operator==(const InitializeParams&, const InitializeParams&) = default;
};

struct CallToolParams {
  std::string name;
  // The arguments' JSON text as sent, an object that decoding has checked; absent when the
  // client sent none (or null). The worker that runs the call reads it, so that the thread that
  // reads the input only checks it.
  std::optional<json::CheckedText> arguments_json;
};

// One decoded request. Methods whose parameters the server does not read carry none.
struct ClientRequest {
  Method method = Method::kPing;
  std::variant<std::monostate, InitializeParams, CallToolParams> params;
};

// An integer or a string, echoed unchanged in the response.
using RequestId = json::Value;

struct RequestMessage {
  RequestId id;
  ClientRequest request;
};

struct NotificationMessage {
  std::string method;  // one of the four client notifications the protocol defines
};

// A well-formed request whose method is none of the thirteen: answered "method not found", as
// newer clients expect when they probe for a method before they fall back to initialize.
struct UnknownRequestMessage {
  RequestId id;
  std::string method;
};

// A response or error the client sent; the server sends no requests, so these are ignored.
struct ResponseMessage {};

using ClientMessage =
    std::variant<RequestMessage, UnknownRequestMessage, NotificationMessage, ResponseMessage>;

enum class DecodeFailure : std::uint8_t {
  kUndecodable,          // not JSON or not a JSON-RPC 2.0 message this server reads
  kUnknownNotification,  // a well-formed notification whose "notifications/" method is unknown
};

[[nodiscard]] std::expected<ClientMessage, DecodeFailure> decode_message(std::string_view line);

// A single-line rendering of a decodable message for diagnostics: its compact JSON text.
std::string render_message(std::string_view line);

struct [[nodiscard]] JsonRpcError {
  std::int32_t code = 0;
  std::string message;

  friend bool operator==(const JsonRpcError&, const JsonRpcError&) = default;
};

inline constexpr std::int32_t kMethodNotFound = -32601;
inline constexpr std::int32_t kInvalidParams = -32602;
inline constexpr std::int32_t kInternalError = -32603;

// The answer to one request: the compact JSON text of its result, or an error.
using Answer = std::expected<std::string, JsonRpcError>;

// {"jsonrpc":"2.0","id":…,"result":…} or {"jsonrpc":"2.0","id":…,"error":{"code":…,"message":…}}.
// A result is taken over and framed where it lies, so a long one is not copied into a new line.
std::string response_line(const RequestId& id, Answer answer);

// The answer to a request of a method the server does not know: -32601 with the method's name.
std::string method_not_found_line(const UnknownRequestMessage& request);

}  // namespace mcp
