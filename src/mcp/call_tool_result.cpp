/*
 * Wraps a tool's text as the JSON result of tools/call, reusing the string's buffer when the
 * caller moves it in.
 */
#include "mcp/call_tool_result.hpp"

#include <utility>

#include "json/write.hpp"

namespace mcp {

std::string call_tool_result_json(CallToolResult result) {
  std::string json = std::move(result.text);
  json::wrap_as_string(json, R"({"content":[{"type":"text","text":)",
                       result.is_error ? R"(}],"isError":true})" : R"(}],"isError":false})");
  return json;
}

}  // namespace mcp
