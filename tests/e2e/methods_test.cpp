// What the sidecar answers to each MCP method and to notifications once the handshake is done.

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "e2e/support/mcp_client.hpp"
#include "e2e/support/sidecar_process.hpp"
#include "json/write.hpp"

namespace e2e {
namespace {

// Methods with nothing to offer answer with an empty list, while unsupported ones get -32601,
// method not found, with the method name as the message. An unknown tool is different: tools/call
// itself exists, so its bad name is an invalid parameter, -32602.
TEST(Methods, EachMethodGetsItsAnswer) {
  struct Case {
    std::string_view method;
    std::optional<json::Object> params;
    std::string_view answer;  // the response without "jsonrpc" and "id", as compact JSON
  };
  const std::array<Case, 11> cases = {{
      {"ping", std::nullopt, R"({"result":{}})"},
      {"prompts/list", json::Object{{"cursor", "x"}}, R"({"result":{"prompts":[]}})"},
      {"resources/list", std::nullopt, R"({"result":{"resources":[]}})"},
      {"resources/templates/list", std::nullopt, R"({"result":{"resourceTemplates":[]}})"},
      {"completion/complete", std::nullopt,
       R"({"error":{"code":-32601,"message":"completion/complete"}})"},
      {"logging/setLevel", json::Object{{"level", "debug"}},
       R"({"error":{"code":-32601,"message":"logging/setLevel"}})"},
      {"prompts/get", json::Object{{"name", "p"}},
       R"({"error":{"code":-32601,"message":"prompts/get"}})"},
      {"resources/read", json::Object{{"uri", "file:///x"}},
       R"({"error":{"code":-32601,"message":"resources/read"}})"},
      {"resources/subscribe", std::nullopt,
       R"({"error":{"code":-32601,"message":"resources/subscribe"}})"},
      {"resources/unsubscribe", std::nullopt,
       R"({"error":{"code":-32601,"message":"resources/unsubscribe"}})"},
      {"tools/call", json::Object{{"name", "no_such_tool"}, {"arguments", json::Object{}}},
       R"({"error":{"code":-32602,"message":"tool not found"}})"},
  }};
  McpClient client(kSubjectOnlyClaims);
  client.handshake();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method);
    json::Value response = client.request(c.method, c.params);
    ASSERT_TRUE(response.is_object());
    // The id depends on how many requests came before, so both envelope members are removed and
    // the rest can be compared as one text.
    response.as_object().erase("jsonrpc");
    response.as_object().erase("id");
    EXPECT_EQ(json::to_compact(response), c.answer);
  }
}

// A repeated initialize is answered even after the handshake is complete, and the configured
// timeout of 1500 must appear in both results alike.
TEST(Methods, SecondInitializeIsAnsweredLikeTheFirst) {
  McpClient client(
      {{"MARKETPLACE_MCP_CLAIMS_JSON", R"({"sub":"e2e"})"}, {"MCP_TOOL_TIMEOUT_MS", "1500"}});
  json::Value first = client.handshake();
  // Asks with its own id and another protocol version. Only the results are compared, as the ids
  // of the two responses differ.
  client.process().send_line(initialize_line(99, "1999-01-01"));
  std::optional<json::Value> second = client.wait_response(99);
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(json::to_compact(*second->find("result")), json::to_compact(*first.find("result")));
}

TEST(Methods, ToolsListPublishesDescriptorsInOneStableOrder) {
  // A set, because this test fixes which tools exist and how they are described but not their
  // order.
  const std::set<std::pair<std::string, std::string>> known = {
      {"create_listing", "Create a new listing"},
      {"search_listings", "Search listings"},
      {"agent_query", "Query the marketplace with natural language"},
      {"get_listing", "Get a listing by id"},
      {"open_negotiation", "Open a negotiation"},
      {"submit_offer", "Submit an offer"},
      {"get_negotiation_status", "Get negotiation status"},
      {"request_contact_reveal", "Request contact reveal for a reserved negotiation"},
      {"approve_contact_reveal", "Approve a contact reveal"},
      {"accept_negotiation", "Accept a negotiation"},
      {"reject_negotiation", "Reject a negotiation"},
  };
  McpClient client(kSubjectOnlyClaims);
  client.handshake();
  const json::Value first = client.request("tools/list");
  // The cursor has no effect: the whole list comes back, so a client that sends one misses
  // nothing.
  const json::Value with_cursor = client.request("tools/list", json::Object{{"cursor", "abc"}});

  const json::Value* result = first.find("result");
  ASSERT_NE(result, nullptr);
  // Every tool fits in a single page, so a second member such as a cursor would be an error.
  ASSERT_EQ(result->as_object().size(), 1U) << "only \"tools\", no \"nextCursor\"";
  const json::Value* tools = result->find("tools");
  ASSERT_TRUE(tools != nullptr && tools->is_array());
  std::set<std::pair<std::string, std::string>> listed;
  for (const json::Value& tool : tools->as_array()) {
    ASSERT_TRUE(tool.is_object());
    // Exactly name, description and inputSchema; an additional member fails here even if its
    // content is harmless.
    EXPECT_EQ(tool.as_object().size(), 3U) << json::to_compact(tool);
    const json::Value* name = tool.find("name");
    const json::Value* description = tool.find("description");
    ASSERT_TRUE(name && name->is_string() && description && description->is_string());
    listed.emplace(name->as_string(), description->as_string());
    const json::Value* schema = tool.find("inputSchema");
    ASSERT_TRUE(schema != nullptr && schema->is_object());
    EXPECT_NE(schema->find("title"), nullptr) << json::to_compact(tool);
  }
  EXPECT_EQ(listed, known);
  // The set above swallows duplicates, so a tool listed twice would only show in this count.
  EXPECT_EQ(tools->as_array().size(), known.size());
  // Compares the complete texts, which is what pins the order as the same from one call to the
  // next.
  EXPECT_EQ(json::to_compact(*with_cursor.find("result")), json::to_compact(*result));
}

// Silence is checked without waiting for it: after a run of messages that need no answer comes a
// ping, and the next line read has to be the ping's. Any stray answer would be read first and fail
// the comparison.
TEST(Methods, NotificationsAndClientResponsesGetNoAnswer) {
  McpClient client(kSubjectOnlyClaims);
  client.handshake();
  SidecarProcess& sidecar = client.process();
  sidecar.send_line(R"({"jsonrpc":"2.0","method":"notifications/cancelled",)"
                    R"("params":{"requestId":1,"reason":"x"}})");
  sidecar.send_line(R"({"jsonrpc":"2.0","method":"notifications/progress",)"
                    R"("params":{"progressToken":"t","progress":1}})");
  sidecar.send_line(R"({"jsonrpc":"2.0","method":"notifications/roots/list_changed"})");
  sidecar.send_line(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
  // An unknown notification is skipped, not an end of serving.
  sidecar.send_line(R"({"jsonrpc":"2.0","method":"notifications/made_up","params":{}})");
  // A response whose id matches no request of the sidecar is dropped without an error.
  sidecar.send_line(R"({"jsonrpc":"2.0","id":41,"result":{}})");
  sidecar.send_line(R"({"jsonrpc":"2.0","id":"s-1","method":"ping"})");
  EXPECT_EQ(sidecar.read_line(), R"({"jsonrpc":"2.0","id":"s-1","result":{}})");
  // Ids come back with their type and value kept, be it a string as above or a negative number.
  sidecar.send_line(R"({"jsonrpc":"2.0","id":-5,"method":"ping"})");
  EXPECT_EQ(sidecar.read_line(), R"({"jsonrpc":"2.0","id":-5,"result":{}})");
  sidecar.close_input();
  EXPECT_EQ(sidecar.wait_exit(), 0);
  EXPECT_EQ(sidecar.stderr_text(), "");
}

// Names are neither trimmed nor compared without regard to case, and an empty name is simply an
// unknown tool.
TEST(Methods, ToolNamesMatchExactly) {
  McpClient client(kSubjectOnlyClaims);
  client.handshake();
  for (const char* name : {"Get_listing", " get_listing", "get_listing ", ""}) {
    SCOPED_TRACE(name);
    const json::Value response = client.call_tool(name);
    // If the call succeeded by mistake there is no error member; the empty value then makes the
    // comparison fail instead of crashing the test.
    EXPECT_EQ(json::to_compact(response.find("error") ? *response.find("error") : json::Value()),
              R"({"code":-32602,"message":"tool not found"})");
  }
}

}  // namespace
}  // namespace e2e
