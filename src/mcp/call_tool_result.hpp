#pragma once
// The result of one tools/call as the client receives it: one text item and whether that text
// reports a failure.

#include <string>

namespace mcp {

struct CallToolResult {
  std::string text;
  bool is_error = false;

  friend bool operator==(const CallToolResult&, const CallToolResult&) = default;
};

// {"content":[{"type":"text","text":…}],"isError":…}, written in the text's own buffer: the text
// can be megabytes long.
std::string call_tool_result_json(CallToolResult result);

}  // namespace mcp
