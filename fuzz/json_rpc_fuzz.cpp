// Decoding of one client line: a line that decodes renders as one line of JSON that decodes
// to the same message, and a response to it is one line of JSON that carries its id.

#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>

#include "fuzz_support.hpp"
#include "json/parse.hpp"
#include "mcp/json_rpc.hpp"

namespace {

bool same_request(const mcp::ClientRequest& a, const mcp::ClientRequest& b) {
  if (a.method != b.method || a.params.index() != b.params.index()) return false;
  if (const auto* call = std::get_if<mcp::CallToolParams>(&a.params)) {
    const auto& other = std::get<mcp::CallToolParams>(b.params);
    return call->name == other.name && call->arguments == other.arguments;
  }
  if (const auto* initialize = std::get_if<mcp::InitializeParams>(&a.params)) {
    return *initialize == std::get<mcp::InitializeParams>(b.params);
  }
  return true;
}

void check_response_line(const mcp::RequestId& id, const mcp::Answer& answer) {
  const std::string line = mcp::response_line(id, answer);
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
  if (!message) return 0;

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
    check_response_line(request->id,
                        std::unexpected(mcp::JsonRpcError{
                            mcp::kInvalidParams, "failed to deserialize parameters: \"\n\u0001"}));
  } else if (const auto* notification = std::get_if<mcp::NotificationMessage>(&*message)) {
    fuzz::require(std::get<mcp::NotificationMessage>(*again).method == notification->method,
                  "a rendering decodes to the same notification");
  }
  return 0;
}
