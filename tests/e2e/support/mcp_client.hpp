#pragma once
// An MCP client over a SidecarProcess: the handshake, requests with fresh ids, and the
// responses matched to them by id (answers leave in the order calls finish, not the order
// they were sent).
//
//   e2e::McpClient client({{"MARKETPLACE_MCP_ALLOW_DEV_CLAIMS", "1"}});
//   client.handshake();
//   json::Value result = client.call_tool("get_listing", json::Object{{"listing_id", "lst_1"}});

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "e2e/support/sidecar_process.hpp"
#include "json/value.hpp"

namespace e2e {

// The initialize request as a client sends it.
std::string initialize_line(std::int64_t id = 0, std::string_view protocol_version = "2025-03-26");
inline constexpr std::string_view kInitializedLine =
    R"({"jsonrpc":"2.0","method":"notifications/initialized"})";

// The single text item and the error flag of a tools/call response.
struct ToolText {
  std::string text;
  bool is_error = false;
};

// Reports a test failure, and gives an empty text, when the response carries no result.
ToolText tool_text(const json::Value& response);

class McpClient {
 public:
  explicit McpClient(const Environment& environment);

  SidecarProcess& process() { return process_; }

  // Sends initialize, reads its response, sends the initialized notification; returns the
  // initialize response (the whole message).
  json::Value handshake();

  // Sends a request with the next id (params left out when absent); returns the id.
  std::int64_t send_request(std::string_view method, std::optional<json::Object> params = {});
  // The response with this id; responses to other ids that arrive first are kept. Absent when
  // none arrives within `timeout`.
  std::optional<json::Value> wait_response(std::int64_t id,
                                           std::chrono::milliseconds timeout = kDefaultTimeout);
  // send_request then wait_response; a null value when no response came.
  json::Value request(std::string_view method, std::optional<json::Object> params = {});
  // tools/call with these arguments (left out when absent); the whole response.
  json::Value call_tool(std::string_view name, std::optional<json::Object> arguments = {});

 private:
  SidecarProcess process_;
  std::int64_t next_id_ = 1;
  std::map<std::int64_t, json::Value> early_;  // responses read while waiting for another id
};

}  // namespace e2e
