#pragma once
// The sidecar's handler: the caller's claims, the tool timeout, the tool registry and the back
// end, built once at start and shared read-only by every request.

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "deadline/cutoff.hpp"
#include "mcp/json_rpc.hpp"
#include "mcp/server.hpp"
#include "mcp/tool_registry.hpp"
#include "mcp/tool_timeout.hpp"
#include "services/app_state.hpp"
#include "services/claims.hpp"

namespace mcp {

inline constexpr std::string_view kProtocolVersion = "2025-03-26";

// The result of initialize. The capabilities are always the tools capability alone.
struct ServerDescription {
  std::string protocol_version;
  Implementation server_info;
  std::string instructions;

  friend bool operator==(const ServerDescription&, const ServerDescription&) = default;
};

// {"protocolVersion":…,"capabilities":{"tools":{}},"serverInfo":{…},"instructions":…}
std::string server_description_json(const ServerDescription& description);

class McpSidecarServer final : public RequestHandler {
 public:
  McpSidecarServer(services::Claims claims, ToolTimeout tool_timeout, ToolRegistry tool_registry,
                   std::shared_ptr<services::AppState> app);

  const services::Claims claims;
  const ToolTimeout tool_timeout;
  const ToolRegistry tool_registry;
  const std::shared_ptr<services::AppState> app;

  ServerDescription server_info() const;

  // Cuts off the tool calls that may wait, when serving ends: those still running end as at
  // their deadline, and none starts after it.
  deadline::Cutoff& calls_cutoff() const { return *calls_cutoff_; }

  // dispatch_client_request.
  [[nodiscard]] Answer handle(const ClientRequest& request,
                              const RequestContext& context) const override;
  // Whether a tool's body may wait: only the PostgreSQL back end does.
  [[nodiscard]] bool calls_may_wait() const;
  // Only a call of a registered tool reaches the back end, and only the PostgreSQL back end
  // waits.
  [[nodiscard]] bool may_wait(const ClientRequest& request) const override;
  // A call is due at its deadline: the tool timeout after its request was taken. The route of
  // a call past its deadline answers the timeout failure without starting the tool.
  [[nodiscard]] std::optional<std::chrono::steady_clock::time_point> due_time(
      const ClientRequest& request, std::chrono::steady_clock::time_point taken_at) const override;
  // A call whose arguments do not decode never reaches its tool.
  [[nodiscard]] bool refused_before_waiting(const ClientRequest& request) const override;

 private:
  std::shared_ptr<deadline::Cutoff> calls_cutoff_ = std::make_shared<deadline::Cutoff>();
};

// Keeps the client's parameters in the peer record (the first ones only) and describes the
// server; the requested protocol version is not compared with anything.
ServerDescription answer_initialize(const McpSidecarServer& server, const InitializeParams& params,
                                    const RequestContext& context);

[[nodiscard]] Answer dispatch_client_request(const McpSidecarServer& server,
                                             const ClientRequest& request,
                                             const RequestContext& context);

}  // namespace mcp
