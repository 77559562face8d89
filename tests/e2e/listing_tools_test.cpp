// The listing tools over MCP: create, get, search with paging and questions in plain language,
// with their error texts, on the in-memory back end.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/support/mcp_client.hpp"
#include "e2e/support/tool_arguments.hpp"
#include "json/parse.hpp"
#include "json/write.hpp"

namespace e2e {
namespace {

// The owner account and the three listing scopes let this caller create, read and search, so a
// failure in these tests comes from the arguments and not from missing rights.
const Environment kSeller = {
    {"MARKETPLACE_MCP_CLAIMS_JSON",
     R"({"sub":"seller-1","roles":["seller_listing_writer"],)"
     R"("scopes":["listing:create","listing:read","listing:search"],"seller_account_id":"acct-1"})"}};

// One text serves three calls: creating, getting and repeating the creation under the same
// idempotency key must agree byte for byte, including member order and the null quantity.
TEST(ListingTools, CreateGetAndRepeatGiveTheSameListingText) {
  McpClient client(kSeller);
  client.handshake();
  const std::string listing_text =
      R"({"listing_id":"lst_000001","status":"active","version":1,"listing":{)"
      R"("schema_version":"1.0","owner_id":"acct-1","listing_type":"product","category":"laptop",)"
      R"("title":"ThinkPad X1","condition":"used","price":{"currency":"USD","amount":899.5},)"
      R"("location":{"country_code":"US","country_name":"United States","city":"New York"},)"
      R"("description":"Lightly used","quantity":null}})";

  const ToolText created =
      tool_text(client.call_tool("create_listing", laptop_arguments("k1", "ThinkPad X1", 899.5)));
  EXPECT_FALSE(created.is_error);
  EXPECT_EQ(created.text, listing_text);

  const ToolText got =
      tool_text(client.call_tool("get_listing", json::Object{{"listing_id", "lst_000001"}}));
  EXPECT_FALSE(got.is_error);
  EXPECT_EQ(got.text, listing_text);

  // Same key and same arguments: the stored outcome comes back as a success, not as a duplicate
  // error.
  const ToolText repeated =
      tool_text(client.call_tool("create_listing", laptop_arguments("k1", "ThinkPad X1", 899.5)));
  EXPECT_FALSE(repeated.is_error);
  EXPECT_EQ(repeated.text, listing_text);

  // The new key gets lst_000002, the very next id, so the repeated call above used none up.
  const ToolText second =
      tool_text(client.call_tool("create_listing", laptop_arguments("k2", "Dell XPS", 950.0)));
  EXPECT_NE(second.text.find(R"("listing_id":"lst_000002")"), std::string::npos) << second.text;
}

TEST(ListingTools, SearchPagesThroughTheListingsWithTheCursor) {
  McpClient client(kSeller);
  client.handshake();
  // Prices are 100, 200 and 300 for lst_000001 to lst_000003, so descending price is the reverse
  // of creation order and a sort that is ignored would show.
  for (int i = 1; i <= 3; ++i) {
    const std::string n = std::to_string(i);
    // A failed creation would make every page below wrong, so the test stops here.
    ASSERT_FALSE(tool_text(client.call_tool("create_listing",
                                            laptop_arguments("k" + n, "Laptop " + n, 100.0 * i)))
                     .is_error);
  }

  // Of the prices 300, 200 and 100, a limit of 2 takes the first two. The page starts with
  // lst_000003 and its cursor is lst_000002, the last listing on it.
  const ToolText first = tool_text(
      client.call_tool("search_listings", json::Object{{"limit", 2}, {"sort_by", "price_desc"}}));
  ASSERT_FALSE(first.is_error) << first.text;
  const json::Value first_page = *json::parse(first.text);
  ASSERT_EQ(first_page.find("items")->as_array().size(), 2u);
  EXPECT_EQ(json::to_compact(*first_page.find("items")->as_array()[0].find("listing_id")),
            R"("lst_000003")");
  EXPECT_EQ(json::to_compact(*first_page.find("applied_sort_by")), R"("price_desc")");
  EXPECT_EQ(json::to_compact(*first_page.find("next_cursor")), R"("lst_000002")");

  // The cursor names a listing already seen, so the page starts after it and holds only
  // lst_000001. The sort order is sent again along with the cursor.
  const ToolText second = tool_text(client.call_tool(
      "search_listings",
      json::Object{{"limit", 2}, {"sort_by", "price_desc"}, {"cursor", "lst_000002"}}));
  ASSERT_FALSE(second.is_error) << second.text;
  const json::Value second_page = *json::parse(second.text);
  ASSERT_EQ(second_page.find("items")->as_array().size(), 1u);
  EXPECT_EQ(json::to_compact(*second_page.find("items")->as_array()[0].find("listing_id")),
            R"("lst_000001")");
  // On the last page the member is left out, not written as null; a client can stop paging when it
  // is absent.
  EXPECT_EQ(second_page.find("next_cursor"), nullptr) << second.text;

  // Without arguments: every listing, in relevance order.
  const ToolText all = tool_text(client.call_tool("search_listings"));
  EXPECT_EQ(json::parse(all.text)->find("items")->as_array().size(), 3u) << all.text;
}

TEST(ListingTools, AgentQueryAnswersFromTheStoredListings) {
  McpClient client(kSeller);
  client.handshake();
  ASSERT_FALSE(
      tool_text(client.call_tool("create_listing", laptop_arguments("k1", "ThinkPad X1", 899.5)))
          .is_error);

  // The stored laptop costs 899.5 and so falls under the 1000 in the question. The conversation id
  // sent is returned unchanged, and the listing appears both as an action and in listing_ids.
  const ToolText answer =
      tool_text(client.call_tool("agent_query", json::Object{{"query", "find laptops under $1000"},
                                                             {"conversation_id", "conv-7"}}));
  EXPECT_FALSE(answer.is_error);
  EXPECT_EQ(answer.text,
            R"({"message":"I found 1 listing matching \"find laptops under $1000\". The best )"
            R"(match is \"ThinkPad X1\" for USD 899.5. ","actions":[{"action_type":"view_listing",)"
            R"("label":"View \"ThinkPad X1\"","params":{"listing_id":"lst_000001"}},)"
            R"({"action_type":"search","label":"Show result","params":{}}],)"
            R"("conversation_id":"conv-7","listing_ids":["lst_000001"]})");

  // Without a match the answer is still a success, and it carries neither actions nor listing ids.
  // No conversation id was sent, so one is generated.
  const ToolText nothing =
      tool_text(client.call_tool("agent_query", json::Object{{"query", "find a sofa"}}));
  EXPECT_FALSE(nothing.is_error);
  // The generated id differs on each run, hence a pattern instead of a fixed text. It requires a
  // random (version 4) UUID: the third group starts with 4, the fourth with 8, 9, a or b.
  EXPECT_THAT(
      nothing.text,
      testing::MatchesRegex(
          R"(\{"message":"I searched for \\"find a sofa\\" but couldn't find any matching listings\. )"
          R"(Try a different search term or browse our categories\.","conversation_id":")"
          R"([0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"\})"));
}

// These failures arrive as ordinary tool results flagged as errors, with a JSON text holding code,
// details and message; arguments that do not decode are answered differently, as the next test
// shows.
TEST(ListingTools, FailuresAreToolErrorsWithTheirTexts) {
  McpClient client(kSeller);
  client.handshake();
  ASSERT_FALSE(
      tool_text(client.call_tool("create_listing", laptop_arguments("k1", "ThinkPad X1", 899.5)))
          .is_error);
  // Valid except for its owner, which is not the acct-1 of the caller's claims, so only the
  // ownership check can refuse it.
  json::Object other_owner = laptop_arguments("k2", "Other", 10.0);
  other_owner.find("listing")->as_object().insert("owner_id", "acct-2");

  struct Case {
    const char* name;
    std::string tool;
    json::Object arguments;
    std::string text;
  };
  // The cases share one sidecar and depend on their order. The duplicate title clashes with the
  // listing created above under k1. That failure leaves key k4 in flight, so sending the same call
  // again meets the idempotency check first and gets a different conflict.
  const std::vector<Case> cases = {
      {"missing listing", "get_listing", json::Object{{"listing_id", "lst_000009"}},
       R"({"error":{"code":"not_found","details":null,"message":"listing not found"}})"},
      {"other owner", "create_listing", other_owner,
       R"({"error":{"code":"forbidden","details":null,)"
       R"("message":"OwnershipMismatch: caller does not own the seller account"}})"},
      {"invalid payload", "create_listing", laptop_arguments("k3", "Free laptop", 0.0),
       R"({"error":{"code":"invalid_field","details":null,)"
       R"("message":"price.amount must be greater than 0"}})"},
      {"duplicate title", "create_listing", laptop_arguments("k4", "ThinkPad X1", 899.5),
       R"({"error":{"code":"conflict","details":null,"message":"duplicate listing fingerprint"}})"},
      {"key of the failed duplicate", "create_listing",
       laptop_arguments("k4", "ThinkPad X1", 899.5),
       R"({"error":{"code":"conflict","details":{"source":"idempotency"},)"
       R"("message":"idempotency key is still in flight"}})"},
      {"blank question", "agent_query", json::Object{{"query", "  "}},
       R"({"error":{"code":"invalid_field","details":null,"message":"parse error: I couldn't )"
       R"(understand your request. Try something like 'find laptops under $1000'"}})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ToolText failed = tool_text(client.call_tool(c.tool, c.arguments));
    EXPECT_TRUE(failed.is_error);
    EXPECT_EQ(failed.text, c.text);
  }
  // Failed tool calls must neither end serving nor write to standard error.
  client.process().close_input();
  EXPECT_EQ(client.process().wait_exit(), 0);
  EXPECT_EQ(client.process().stderr_text(), "");
}

// Arguments that do not fit the tool's parameters are refused as a JSON-RPC error with code
// -32602, invalid params, instead of a tool result.
TEST(ListingTools, ArgumentsThatDoNotDecodeAreInvalidParams) {
  McpClient client(kSeller);
  client.handshake();
  struct Case {
    std::string tool;
    std::optional<json::Object> arguments;
    std::string message;
  };
  // Leaving the arguments out altogether and sending an empty object both report the first missing
  // field. A value of the wrong type is named together with the type expected.
  const std::vector<Case> cases = {
      {"get_listing", std::nullopt, "failed to deserialize parameters: missing field `listing_id`"},
      {"get_listing", json::Object{{"listing_id", 5}},
       "failed to deserialize parameters: invalid type: integer `5`, expected a string"},
      {"create_listing", json::Object{{"idempotency_key", "k1"}},
       "failed to deserialize parameters: missing field `listing`"},
      {"agent_query", json::Object{}, "failed to deserialize parameters: missing field `query`"},
      {"search_listings", json::Object{{"limit", "ten"}},
       "failed to deserialize parameters: invalid type: string \"ten\", expected u32"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tool + " " + c.message);
    const json::Value response = client.call_tool(c.tool, c.arguments);
    // Stops the test before the error is dereferenced below; a tool result in its place is
    // printed.
    ASSERT_NE(response.find("error"), nullptr) << json::to_compact(response);
    EXPECT_EQ(json::to_compact(*response.find("error")),
              json::to_compact(json::Object{{"code", -32602}, {"message", c.message}}));
  }
  // The same tool with good arguments then runs normally.
  EXPECT_EQ(
      tool_text(client.call_tool("get_listing", json::Object{{"listing_id", "lst_000001"}})).text,
      R"({"error":{"code":"not_found","details":null,"message":"listing not found"}})");
  client.process().close_input();
  EXPECT_EQ(client.process().wait_exit(), 0);
  EXPECT_EQ(client.process().stderr_text(), "");
}

}  // namespace
}  // namespace e2e
