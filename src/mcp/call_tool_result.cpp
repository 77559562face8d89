#include "mcp/call_tool_result.hpp"

#include "json/write.hpp"

namespace mcp {

void append_call_tool_result_json(const CallToolResult& result, std::string& out) {
  out.append(R"({"content":[{"type":"text","text":)");
  json::write_string(result.text, out);
  out.append(R"(}],"isError":)");
  out.append(result.is_error ? "true" : "false");
  out.push_back('}');
}

}  // namespace mcp
