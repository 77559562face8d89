/*
 * Drives the server with requests built in memory and compares whole answers, which hold either
 * JSON text or a JsonRpcError. A tool call goes through tool_call, which writes the arguments as
 * checked JSON text, to dispatch_client_request; the tool is then looked up, its arguments are
 * decoded into EchoInput and the body runs. A refused call is an error, whereas a body that fails
 * still yields a result with isError set. Several tests share the registry built by
 * server_with_echo.
 */
#include "mcp/handler.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "deadline/waits.hpp"
#include "json/checked_text.hpp"
#include "json/record.hpp"
#include "json/write.hpp"
#include "mcp/tool_route.hpp"

namespace mcp {
namespace {

struct EchoInput {
  std::string listing_id;
  double amount = 0;
};

}  // namespace
}  // namespace mcp

// A specialization must be declared in a namespace that encloses its template, so mcp is closed
// here and opened again below. It must also come before the first use that instantiates
// Record<EchoInput>.
template <>
struct json::Record<mcp::EchoInput> {
  static constexpr std::string_view name = "EchoInput";
  // Both members are required; when both are absent, the error names listing_id, the first in this
  // list.
  static constexpr auto members = std::tuple{required("listing_id", &mcp::EchoInput::listing_id),
                                             required("amount", &mcp::EchoInput::amount)};
};

namespace mcp {
namespace {

std::shared_ptr<const json::Value> schema_titled(std::string_view title) {
  return std::make_shared<const json::Value>(
      json::Object{{"type", "object"}, {"title", std::string(title)}});
}

// The body echoes what it received; an empty listing id is answered as a tool failure.
ToolBodyResult echo(EchoInput input, const McpSidecarServer& handler) {
  // The text is built before the check so that the failure message carries it too: an empty id
  // with -0.5 gives " -0.5 as tester".
  std::string text = input.listing_id + " ";
  json::write_double(input.amount, text);
  text += " as " + handler.claims.sub;
  if (input.listing_id.empty()) {
    return std::unexpected(ToolFailure{ToolFailureCode::InvalidField, text, std::nullopt});
  }
  return text;
}

McpSidecarServer server_with_echo() {
  ToolRegistry registry;
  registry.insert({{"echo", "Echo the input", schema_titled("Stale")},
                   route_to<EchoInput>(echo),
                   &arguments_decode<EchoInput>});
  // A second insert under the same name replaces the first.
  registry.insert({{"echo", "Echo", schema_titled("EchoInput")},
                   route_to<EchoInput>(echo),
                   &arguments_decode<EchoInput>});
  // alpha is inserted last but listed first, and it has no description, so the listing omits that
  // key.
  registry.insert({{"alpha", std::nullopt, schema_titled("Alpha")},
                   route_to<EchoInput>(echo),
                   &arguments_decode<EchoInput>});
  return McpSidecarServer(services::Claims{.sub = "tester"}, ToolTimeout{}, std::move(registry),
                          nullptr);
}

// Absent arguments stay nullopt and are not turned into an empty object, so both forms can be
// tested.
ClientRequest tool_call(std::string name, const std::optional<json::Object>& arguments) {
  std::optional<json::CheckedText> arguments_json;
  if (arguments)
    arguments_json = json::CheckedText::check(json::to_compact(json::Value(*arguments)));
  return ClientRequest{Method::kToolsCall,
                       CallToolParams{std::move(name), std::move(arguments_json)}};
}

Answer call(const McpSidecarServer& server, std::string name,
            const std::optional<json::Object>& arguments) {
  PeerRecord peer;
  return dispatch_client_request(server, tool_call(std::move(name), arguments),
                                 RequestContext{&peer, std::chrono::steady_clock::now()});
}

// A call refused for its arguments is known to be refused before the body runs, and so can be
// answered beside calls that wait.
TEST(Handler, ToolCallDecodesArgumentsBeforeTheBodyRuns) {
  const McpSidecarServer server = server_with_echo();
  struct Case {
    const char* name;
    std::optional<json::Object> arguments;
    Answer answer;
  };
  const auto rejected = [](std::string message) -> Answer {
    return std::unexpected(JsonRpcError{-32602, std::move(message)});
  };
  // The arguments are written with sorted keys, so amount is decoded before listing_id and its
  // error is the one reported. A wrong type is reported ahead of a missing member. Member names
  // match by exact case, so Listing_id is ignored. In the last case the failure is JSON inside a
  // JSON string, hence the escaped quotes.
  const std::vector<Case> cases = {
      {"no arguments", std::nullopt,
       rejected("failed to deserialize parameters: missing field `listing_id`")},
      {"empty arguments", json::Object{},
       rejected("failed to deserialize parameters: missing field `listing_id`")},
      {"wrong type before missing member", json::Object{{"listing_id", 5}},
       rejected("failed to deserialize parameters: invalid type: integer `5`, expected a string")},
      {"first wrong member in key order", json::Object{{"listing_id", nullptr}, {"amount", "12"}},
       rejected("failed to deserialize parameters: invalid type: string \"12\", expected f64")},
      {"decoded, extra member ignored",
       json::Object{{"listing_id", "lst_1"}, {"amount", 12}, {"Listing_id", json::Array{1}}},
       R"({"content":[{"type":"text","text":"lst_1 12.0 as tester"}],"isError":false})"},
      {"body reports a failure", json::Object{{"listing_id", ""}, {"amount", -0.5}},
       R"({"content":[{"type":"text","text":"{\"error\":{\"code\":\"invalid_field\",)"
       R"(\"details\":null,\"message\":\" -0.5 as tester\"}}"}],"isError":true})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(call(server, "echo", c.arguments), c.answer);
    // c.answer holds no value exactly when the call is refused. A failure reported by the body has
    // an answer, so it must not count as refused beforehand.
    EXPECT_EQ(server.refused_before_waiting(tool_call("echo", c.arguments)), !c.answer);
  }
  EXPECT_FALSE(server.refused_before_waiting(tool_call("absent", json::Object{})));
  EXPECT_FALSE(server.refused_before_waiting(ClientRequest{Method::kPing, std::monostate{}}));
}

TEST(Handler, ToolBodyRunsUnderTheToolTimeout) {
  ToolRegistry registry;
  registry.insert({{"wait", "Wait", schema_titled("EchoInput")},
                   route_to<EchoInput>([](EchoInput, const McpSidecarServer&) -> ToolBodyResult {
                     deadline::sleep_for(std::chrono::seconds(30));
                     return "woke";
                   }),
                   &arguments_decode<EchoInput>});
  // With a limit of 0 ms the call must end as timed out; if the sleep ran to its end, the answer
  // would be "woke".
  const McpSidecarServer server(services::Claims{}, ToolTimeout::from_milliseconds(0),
                                std::move(registry), nullptr);
  EXPECT_EQ(call(server, "wait", json::Object{{"listing_id", "x"}, {"amount", 1}}),
            Answer(R"({"content":[{"type":"text","text":"{\"error\":{\"code\":\"timeout\",)"
                   R"(\"details\":null,\"message\":\"Tool execution timed out\"}}"}],)"
                   R"("isError":true})"));
}

TEST(Handler, ToolNamesAreLookedUpExactly) {
  const McpSidecarServer server = server_with_echo();
  const json::Object arguments{{"listing_id", "x"}, {"amount", 1}};
  EXPECT_TRUE(call(server, "echo", arguments).has_value());
  for (const char* name : {"Echo", " echo", "echo ", "ech", ""}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(call(server, name, arguments),
              Answer(std::unexpected(JsonRpcError{-32602, "tool not found"})));
  }
}

TEST(Handler, ToolsListWritesEachDescriptorInWireOrder) {
  const McpSidecarServer server = server_with_echo();
  const Answer answer =
      dispatch_client_request(server, ClientRequest{Method::kToolsList, {}}, RequestContext{});
  // Tools come in name order and the keys of a descriptor in a fixed order, name first, while the
  // keys inside a schema are sorted.
  EXPECT_EQ(answer, Answer(R"({"tools":[{"name":"alpha","inputSchema":{"title":"Alpha",)"
                           R"("type":"object"}},{"name":"echo","description":"Echo",)"
                           R"("inputSchema":{"title":"EchoInput","type":"object"}}]})"));
  // Listing copies the descriptors but shares their schema documents.
  EXPECT_EQ(server.tool_registry.descriptors()[1].input_schema,
            server.tool_registry.lookup("echo")->descriptor.input_schema);
}

TEST(Handler, InitializeKeepsTheFirstClientInformation) {
  const McpSidecarServer server(services::Claims{.sub = "s"}, ToolTimeout::from_milliseconds(250),
                                ToolRegistry{}, nullptr);
  PeerRecord peer;
  // Both calls use the same peer. The second is answered in full, yet what the first stored must
  // stay.
  const RequestContext context{&peer};
  const InitializeParams first{"2024-11-05", {}, {"first", "1"}};
  const InitializeParams second{"2025-03-26", {}, {"second", "2"}};
  EXPECT_EQ(answer_initialize(server, first, context).instructions,
            "Marketplace desktop MCP sidecar. Tool execution timeout: 250ms. Use "
            "MCP_TOOL_TIMEOUT_MS env var to configure.");
  EXPECT_EQ(answer_initialize(server, second, context), server.server_info());
  EXPECT_EQ(context.peer->client_info(), first);
}

}  // namespace
}  // namespace mcp
