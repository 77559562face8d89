#pragma once
// The tools the sidecar offers: name to entry, each entry a descriptor (what tools/list
// publishes) and a route (what tools/call runs). Filled once at start, read-only afterwards, so
// concurrent lookups need no lock.

#include <chrono>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/checked_text.hpp"
#include "json/value.hpp"
#include "mcp/call_tool_result.hpp"
#include "mcp/json_rpc.hpp"

namespace mcp {

class McpSidecarServer;

struct ToolDescriptor {
  std::string name;
  std::optional<std::string> description;
  std::shared_ptr<const json::Value> input_schema;  // shared with the entry, never copied
};

// Appends {"name":…,"description":…,"inputSchema":{…}} (description left out when absent).
void append_descriptor_json(const ToolDescriptor& descriptor, std::string& out);

// What a route receives for one tools/call.
struct ToolInvocation {
  // The arguments' JSON text, an object that decoding has checked, seen in the call's request
  // while the call runs; null when the client sent none or null.
  const json::CheckedText* arguments_json;
  const McpSidecarServer& handler;
  // When the call's request was taken; its timeout counts from then.
  std::chrono::steady_clock::time_point taken_at;
};

// A tool result, or the JSON-RPC error of arguments that do not decode.
using ToolOutcome = std::expected<CallToolResult, JsonRpcError>;
using ToolRoute = std::function<ToolOutcome(ToolInvocation)>;
// Whether a call's arguments (as in ToolInvocation) decode into the tool's input; a call whose
// arguments do not is refused before the tool runs.
using ArgumentCheck = bool (*)(const json::CheckedText* arguments_json);

struct ToolEntry {
  ToolDescriptor descriptor;
  ToolRoute invoke;
  ArgumentCheck arguments_decode;  // none: every call is taken to reach the tool
};

class ToolRegistry {
 public:
  // Adds the entry under its descriptor's name, replacing an entry of the same name.
  void insert(ToolEntry entry);

  // The entry whose name equals `name` byte for byte.
  const ToolEntry* lookup(std::string_view name) const;

  // Copies of every descriptor, their input schemas shared. The order is the registry's own
  // (by name), not the order of insertion.
  std::vector<ToolDescriptor> descriptors() const;

 private:
  std::map<std::string, ToolEntry, std::less<>> entries_;
};

}  // namespace mcp
