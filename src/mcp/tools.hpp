#pragma once
// The registry of the sidecar's tools, filled once at start.

#include "mcp/tool_registry.hpp"

namespace mcp {

ToolRegistry build_tool_registry();

}  // namespace mcp
