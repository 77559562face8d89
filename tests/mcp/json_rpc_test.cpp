/*
 * Checks both directions of the JSON-RPC line format: decoding a line into one of the message
 * kinds and writing the line that answers a request. The helper outcome reduces a decoded line to
 * a short text, so one table can cover accepted, skipped and undecodable lines. The arguments of a
 * tool call are checked with the line but kept as text, so a separate test compares that text.
 */
#include "mcp/json_rpc.hpp"

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "json/parse.hpp"

namespace mcp {
namespace {

// What a line decodes to, in a word.
std::string outcome(std::string_view line) {
  const std::expected<ClientMessage, DecodeFailure> message = decode_message(line);
  if (!message) {
    // An unknown notification has its own failure because it can be passed over, while the other
    // failures end serving.
    return message.error() == DecodeFailure::kUnknownNotification ? "skipped" : "undecodable";
  }
  // Each get_if returns null unless the message holds that kind, so at most one branch is taken.
  // The final return stands for whatever kind is left; a kind added to ClientMessage would also be
  // reported as "response" until it gets a branch.
  if (const auto* request = std::get_if<RequestMessage>(&*message)) {
    return "request " + std::string(method_name(request->request.method));
  }
  if (const auto* unknown = std::get_if<UnknownRequestMessage>(&*message)) {
    return "unknown request " + unknown->method;
  }
  if (const auto* notification = std::get_if<NotificationMessage>(&*message)) {
    return "notification " + notification->method;
  }
  return "response";
}

TEST(JsonRpc, DecodesLinesIntoRequestsNotificationsAndResponses) {
  struct Case {
    std::string line;
    const char* outcome;
  };
  // The id of a request is a string or an integer: 1.5 and null are refused, and null also for an
  // unknown method. Null params count as absent. The params of an unknown method are not judged,
  // so [1] passes there but [] fails for ping. Without an id, ping is undecodable, while an
  // unknown name under notifications/ is skipped. Params given as an object and then as null leave
  // tools/call without a name, because the last one counts.
  const std::vector<Case> cases = {
      {R"({"jsonrpc":"2.0","id":1,"method":"ping"})", "request ping"},
      {R"({"jsonrpc":"2.0","id":"a","method":"resources/templates/list","params":null})",
       "request resources/templates/list"},
      {R"({"method":"tools/list","params":{"cursor":"c"},"id":-3,"jsonrpc":"2.0"})",
       "request tools/list"},
      {R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"t"}})",
       "request tools/call"},
      {R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"t","arguments":null}})",
       "request tools/call"},
      {R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"x",)"
       R"("capabilities":{},"clientInfo":{"name":"n","version":"v"}}})",
       "request initialize"},
      {R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":1}})",
       "notification notifications/cancelled"},
      {R"({"jsonrpc":"2.0","method":"notifications/roots/list_changed"})",
       "notification notifications/roots/list_changed"},
      {R"({"jsonrpc":"2.0","method":"notifications/unheard_of"})", "skipped"},
      // Escaped keys read as their text; of repeated keys the last counts.
      {R"({"json\u0072pc":"2.0","id":1,"method":"ping"})", "request ping"},
      {R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":null,"params":{"name":"t"}})",
       "request tools/call"},
      {R"({"jsonrpc":"2.0","id":4,"result":{}})", "response"},
      {R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"x"}})", "response"},
      // Requests of methods the server does not know are answered "method not found".
      {R"({"jsonrpc":"2.0","id":1,"method":"tools/delete"})", "unknown request tools/delete"},
      {R"({"jsonrpc":"2.0","id":1,"method":"Ping"})", "unknown request Ping"},
      {R"({"jsonrpc":"2.0","id":"d","method":"server/discover","params":{"_meta":{}}})",
       "unknown request server/discover"},
      {R"({"jsonrpc":"2.0","id":1,"method":"server/discover","params":[1]})",
       "unknown request server/discover"},
      // Not a message this server knows: serving ends on these.
      {"", "undecodable"},
      {"ping", "undecodable"},
      {R"([{"jsonrpc":"2.0","id":1,"method":"ping"}])", "undecodable"},
      {R"({"id":1,"method":"ping"})", "undecodable"},
      {R"({"jsonrpc":"1.0","id":1,"method":"ping"})", "undecodable"},
      {R"({"jsonrpc":"2.0","id":1.5,"method":"ping"})", "undecodable"},
      {R"({"jsonrpc":"2.0","id":null,"method":"ping"})", "undecodable"},
      {R"({"jsonrpc":"2.0","id":null,"method":"server/discover"})", "undecodable"},
      {R"({"jsonrpc":"2.0","id":1,"method":7})", "undecodable"},
      {R"({"jsonrpc":"2.0","method":"ping"})", "undecodable"},
      {R"({"jsonrpc":"2.0","id":1,"method":"ping","params":[]})", "undecodable"},
      {R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"arguments":{}}})",
       "undecodable"},
      {R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"t","arguments":[]}})",
       "undecodable"},
      {R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"x",)"
       R"("capabilities":{}}})",
       "undecodable"},
      {R"({"jsonrpc":"2.0","id":1})", "undecodable"},
      {R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"t"},"params":null})",
       "undecodable"},
      // Arguments are read by the call's worker, but checked with the line.
      {R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"t","arguments":{"a":01}}})",
       "undecodable"},
      {R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"t","arguments":{"a":"\ud800"}}})",
       "undecodable"},
      {R"({"jsonrpc":"2.0","id":1,"method":"ping","params":{"deep":)" + std::string(200, '[') +
           std::string(200, ']') + "}}",
       "undecodable"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(outcome(c.line), c.outcome);
  }
}

TEST(JsonRpc, CallToolKeepsNameAndArgumentsAsSent) {
  auto message = decode_message(
      R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":" T ","arguments":{"b":1,"a":[]}}})");
  ASSERT_TRUE(message.has_value());
  // The reference points into message, so it must not be used once message is assigned again
  // below; each later decode takes a reference of its own.
  const auto& call = std::get<CallToolParams>(std::get<RequestMessage>(*message).request.params);
  EXPECT_EQ(call.name, " T ");
  ASSERT_TRUE(call.arguments_json.has_value());
  // The text keeps the sender's order, b before a; writing the value anew would sort the keys.
  EXPECT_EQ(call.arguments_json->text(), R"({"b":1,"a":[]})");
  EXPECT_EQ(json::parse(call.arguments_json->text()).value(),
            json::Value(json::Object{{"a", json::Array{}}, {"b", 1}}));

  // Blanks around the arguments are not theirs; null arguments are none.
  message = decode_message(
      R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{ "arguments" : { "a" : 1 } ,"name":"t"}})");
  ASSERT_TRUE(message.has_value());
  const auto& spaced = std::get<CallToolParams>(std::get<RequestMessage>(*message).request.params);
  ASSERT_TRUE(spaced.arguments_json.has_value());
  // The blanks inside the braces belong to the text; those between the colon and the brace do not.
  EXPECT_EQ(spaced.arguments_json->text(), R"({ "a" : 1 })");
  message = decode_message(
      R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"t","arguments": null }})");
  ASSERT_TRUE(message.has_value());
  const auto& without = std::get<CallToolParams>(std::get<RequestMessage>(*message).request.params);
  EXPECT_FALSE(without.arguments_json.has_value());
}

TEST(JsonRpc, ResponseLinesEchoTheIdAndEscapeTheMessage) {
  // A result is already JSON and goes in unchanged, so "{}" becomes an object and not a string.
  // The id keeps its kind: "r-1" is quoted, -7 is not.
  EXPECT_EQ(response_line(json::Value("r-1"), Answer(std::string("{}"))),
            R"({"jsonrpc":"2.0","id":"r-1","result":{}})");
  // kInvalidParams appears as -32602. In the raw string the \n is a backslash and an n, so the
  // line feed is written as an escape and the response stays on one line.
  EXPECT_EQ(response_line(json::Value(-7),
                          Answer(std::unexpected(JsonRpcError{kInvalidParams, "a \"b\"\n"}))),
            R"({"jsonrpc":"2.0","id":-7,"error":{"code":-32602,"message":"a \"b\"\n"}})");
  EXPECT_EQ(method_not_found_line(UnknownRequestMessage{json::Value("x"), "server/discover"}),
            R"({"jsonrpc":"2.0","id":"x","error":{"code":-32601,"message":"server/discover"}})");
}

}  // namespace
}  // namespace mcp
