/*
 * Talks JSON-RPC to the child process, one compact message per line. Requests and the handshake
 * draw their ids from one counter, and wait_response reads lines until the wanted id turns up,
 * setting other answers aside in early_, so a test can send several calls and collect them in
 * another order. No lock guards the counter or early_, so threads must not share a client without
 * their own locking.
 */
#include "e2e/support/mcp_client.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <utility>

#include "json/parse.hpp"
#include "json/write.hpp"

namespace e2e {
namespace {

using Clock = std::chrono::steady_clock;

// Absent for a message without an id, such as a notification, and for an id that is not an
// integer; wait_response drops both kinds.
std::optional<std::int64_t> integer_id(const json::Value& message) {
  const json::Value* id = message.find("id");
  if (id == nullptr) return std::nullopt;
  if (id->kind() == json::Kind::kUnsigned) return static_cast<std::int64_t>(id->as_unsigned());
  if (id->kind() == json::Kind::kNegative) return id->as_negative();
  return std::nullopt;
}

}  // namespace

std::string initialize_line(std::int64_t id, std::string_view protocol_version) {
  json::Object params{{"protocolVersion", std::string(protocol_version)},
                      {"capabilities", json::Object{}},
                      {"clientInfo", json::Object{{"name", "e2e-test"}, {"version", "1.0"}}}};
  json::Object message{
      {"jsonrpc", "2.0"}, {"id", id}, {"method", "initialize"}, {"params", std::move(params)}};
  return json::to_compact(json::Value(std::move(message)));
}

McpClient::McpClient(const Environment& environment) : process_(environment) {}

json::Value McpClient::handshake() {
  // The counter starts at 1, so a fresh client initializes with id 1, not with the default 0 of
  // initialize_line.
  const std::int64_t id = next_id_++;
  process_.send_line(initialize_line(id));
  std::optional<json::Value> response = wait_response(id);
  if (!response) throw std::runtime_error("no initialize response");
  process_.send_line(kInitializedLine);
  return std::move(*response);
}

std::int64_t McpClient::send_request(std::string_view method, std::optional<json::Object> params) {
  const std::int64_t id = next_id_++;
  json::Object message{{"jsonrpc", "2.0"}, {"id", id}, {"method", std::string(method)}};
  // An empty object is still sent, as "params":{}; only an absent one leaves the member out.
  if (params) message.insert("params", std::move(*params));
  process_.send_line(json::to_compact(json::Value(std::move(message))));
  return id;
}

std::optional<json::Value> McpClient::wait_response(std::int64_t id,
                                                    std::chrono::milliseconds timeout) {
  // With requests 2 and 3 sent and 3 awaited first, an answer to 2 that comes earlier is kept
  // here, and the later wait for 2 returns it without reading. It is handed out once.
  if (auto early = early_.find(id); early != early_.end()) {
    json::Value response = std::move(early->second);
    early_.erase(early);
    return response;
  }
  // Fixed before the loop, so answers to other ids do not lengthen the wait.
  const Clock::time_point deadline = Clock::now() + timeout;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // The cast cuts fractions, so less than a millisecond left counts as timed out.
    if (left.count() <= 0) return std::nullopt;
    std::optional<std::string> line = process_.read_line(left);
    if (!line) return std::nullopt;
    std::expected<json::Value, json::ParseError> message = json::parse(*line);
    if (!message) throw std::runtime_error("sidecar wrote a line that is not JSON: " + *line);
    const std::optional<std::int64_t> message_id = integer_id(*message);
    if (message_id == id) return std::move(*message);
    // Should an id come twice, emplace keeps the first answer.
    if (message_id) early_.emplace(*message_id, std::move(*message));
  }
}

json::Value McpClient::request(std::string_view method, std::optional<json::Object> params) {
  return wait_response(send_request(method, std::move(params))).value_or(json::Value());
}

json::Value McpClient::call_tool(std::string_view name, std::optional<json::Object> arguments) {
  json::Object params{{"name", std::string(name)}};
  if (arguments) params.insert("arguments", std::move(*arguments));
  return request("tools/call", std::move(params));
}

ToolText tool_text(const json::Value& response) {
  const json::Value* result = response.find("result");
  // A JSON-RPC error response ends here. ADD_FAILURE marks the test failed but lets it run on,
  // with is_error false.
  if (result == nullptr) {
    ADD_FAILURE() << "no result: " << json::to_compact(response);
    return {};
  }
  const json::Value& item = result->find("content")->as_array().at(0);
  return {item.find("text")->as_string(), result->find("isError")->as_bool()};
}

}  // namespace e2e
