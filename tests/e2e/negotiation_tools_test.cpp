// The negotiation and contact-reveal tools over MCP on the in-memory back end, the whole
// marketplace in one run, and the list of all eleven tools.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "e2e/support/mcp_client.hpp"
#include "e2e/support/tool_arguments.hpp"
#include "json/parse.hpp"
#include "json/write.hpp"

namespace e2e {
namespace {

// One caller acting on both sides of the marketplace: the seller of account acct-1 and the buyer
// agent agent-1, with every role and scope the marketplace tools need. The claims are fixed per
// process, and the in-memory back end lives as long as the process, so a whole marketplace run
// needs one caller that may do everything.
const Environment kTrader = {
    {"MARKETPLACE_MCP_CLAIMS_JSON",
     R"({"sub":"trader-1",)"
     R"("roles":["buyer_negotiator","seller_listing_writer","seller_negotiator",)"
     R"("seller_contact_reveal_approver","buyer_searcher"],)"
     R"("scopes":["listing:create","listing:read","listing:search","negotiation:create",)"
     R"("negotiation:read","negotiation:offer:submit","negotiation:reveal:request",)"
     R"("reveal:approve"],)"
     R"("seller_account_id":"acct-1","buyer_agent_id":"agent-1"})"}};

// A buyer agent that may negotiate but is no seller.
const Environment kBuyer = {
    {"MARKETPLACE_MCP_CLAIMS_JSON",
     R"({"sub":"buyer-1","roles":["buyer_negotiator"],)"
     R"("scopes":["negotiation:create","negotiation:read","negotiation:offer:submit",)"
     R"("negotiation:reveal:request"],)"
     R"("buyer_agent_id":"agent-1"})"}};

// The result text of a call that must succeed, read back as JSON.
json::Value call_ok(McpClient& client, std::string_view tool, json::Object arguments) {
  const ToolText result = tool_text(client.call_tool(tool, std::move(arguments)));
  EXPECT_FALSE(result.is_error) << tool << ": " << result.text;
  auto value = json::parse(result.text);
  EXPECT_TRUE(value.has_value()) << result.text;
  return value ? *value : json::Value();
}

std::string text_of(const json::Value& object, std::string_view key) {
  const json::Value* member = object.find(key);
  return member != nullptr && member->is_string() ? member->as_string() : "<absent>";
}

json::Object open_arguments(const std::string& listing_id, double amount, const std::string& key) {
  return json::Object{{"listing_id", listing_id},
                      {"buyer_agent_id", "agent-1"},
                      {"offer_currency", "USD"},
                      {"offer_amount", amount},
                      {"idempotency_key", key}};
}

json::Object offer_arguments(const std::string& negotiation_id, double amount,
                             const std::string& key) {
  return json::Object{{"negotiation_id", negotiation_id},
                      {"offer_currency", "USD"},
                      {"offer_amount", amount},
                      {"idempotency_key", key}};
}

json::Object keyed(const std::string& negotiation_id, const std::string& key) {
  return json::Object{{"negotiation_id", negotiation_id}, {"idempotency_key", key}};
}

constexpr const char* kTime = "[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z";

TEST(Marketplace, WholeRunFromListingToRevealedContact) {
  McpClient client(kTrader);
  client.handshake();

  const json::Value listing =
      call_ok(client, "create_listing", laptop_arguments("list-1", "ThinkPad X1", 899.5));
  const std::string listing_id = text_of(listing, "listing_id");
  EXPECT_EQ(listing_id, "lst_000001");

  const json::Value found = call_ok(client, "search_listings", json::Object{{"query", "thinkpad"}});
  ASSERT_EQ(found.find("items")->as_array().size(), 1u) << json::to_compact(found);
  EXPECT_EQ(text_of(found.find("items")->as_array()[0], "listing_id"), listing_id);

  const json::Value answer =
      call_ok(client, "agent_query", json::Object{{"query", "find laptops under $1000"}});
  EXPECT_EQ(json::to_compact(*answer.find("listing_ids")), R"(["lst_000001"])");

  // The buyer opens; the same call again replays the same text.
  const ToolText opened_text =
      tool_text(client.call_tool("open_negotiation", open_arguments(listing_id, 800, "open-1")));
  ASSERT_FALSE(opened_text.is_error) << opened_text.text;
  const json::Value opened = *json::parse(opened_text.text);
  const std::string negotiation_id = text_of(opened, "negotiation_id");
  EXPECT_EQ(negotiation_id, "neg_lst_000001");
  EXPECT_EQ(text_of(opened, "status"), "reserved");
  EXPECT_EQ(text_of(opened, "reservation_lease_id"), "lease_000001");
  EXPECT_EQ(json::to_compact(*opened.find("version")), "1");
  EXPECT_THAT(text_of(opened, "updated_at"), testing::MatchesRegex(kTime));
  EXPECT_EQ(
      tool_text(client.call_tool("open_negotiation", open_arguments(listing_id, 800.0, "open-1")))
          .text,
      opened_text.text)
      << "800 and 800.0 are the same request";

  // Counter-offers from the seller's and the buyer's side.
  const json::Value countered =
      call_ok(client, "submit_offer", offer_arguments(negotiation_id, 880.25, "offer-1"));
  EXPECT_EQ(text_of(countered, "status"), "countered");
  EXPECT_EQ(json::to_compact(*countered.find("latest_offer_amount")), "880.25");
  EXPECT_EQ(json::to_compact(*countered.find("version")), "2");
  const json::Value recountered =
      call_ok(client, "submit_offer", offer_arguments(negotiation_id, 850, "offer-2"));
  EXPECT_EQ(json::to_compact(*recountered.find("version")), "3");
  EXPECT_EQ(recountered.find("offer_history")->as_array().size(), 3u);

  const ToolText requested_text =
      tool_text(client.call_tool("request_contact_reveal", keyed(negotiation_id, "reveal-1")));
  ASSERT_FALSE(requested_text.is_error) << requested_text.text;
  const json::Value requested = *json::parse(requested_text.text);
  const std::string reveal_id = text_of(requested, "reveal_id");
  EXPECT_EQ(reveal_id, "rev_000001");
  EXPECT_EQ(text_of(requested, "reveal_status"), "pending");
  EXPECT_EQ(text_of(requested, "expires_at"), text_of(requested, "updated_at") + "+900s");

  const json::Value approved =
      call_ok(client, "approve_contact_reveal", json::Object{{"reveal_id", reveal_id}});
  EXPECT_EQ(text_of(approved, "reveal_status"), "approved");
  EXPECT_EQ(text_of(approved, "revealed_phone_reference"), "phone_ref_stub");
  EXPECT_EQ(text_of(approved, "approved_at"), text_of(approved, "updated_at"));

  // The request replays its first answer even after the approval.
  EXPECT_EQ(
      tool_text(client.call_tool("request_contact_reveal", keyed(negotiation_id, "reveal-1"))).text,
      requested_text.text);
  EXPECT_EQ(
      tool_text(client.call_tool("approve_contact_reveal", json::Object{{"reveal_id", reveal_id}}))
          .text,
      R"({"error":{"code":"conflict","details":null,)"
      R"("message":"contact reveal is not pending"}})");

  const json::Value status =
      call_ok(client, "get_negotiation_status", json::Object{{"negotiation_id", negotiation_id}});
  EXPECT_EQ(text_of(status, "status"), "contact_revealed");
  EXPECT_EQ(text_of(status, "reveal_id"), reveal_id);
  EXPECT_EQ(text_of(status, "reservation_lease_id"), "lease_000001");
  EXPECT_EQ(json::to_compact(*status.find("version")), "3");
  EXPECT_EQ(text_of(status, "updated_at"), text_of(approved, "updated_at"));
  const auto& history = status.find("offer_history")->as_array();
  ASSERT_EQ(history.size(), 3u);
  EXPECT_EQ(text_of(history[0], "actor_role"), "BuyerNegotiator");
  EXPECT_EQ(text_of(history[2], "entry_id"), "neg_lst_000001-offer-3");

  client.process().close_input();
  EXPECT_EQ(client.process().wait_exit(), 0);
  EXPECT_EQ(client.process().stderr_text(), "");
}

TEST(NegotiationTools, OpenOfferAcceptAndStatus) {
  McpClient client(kTrader);
  client.handshake();
  const std::string listing_id =
      text_of(call_ok(client, "create_listing", laptop_arguments("list-1", "ThinkPad X1", 899.5)),
              "listing_id");
  const std::string negotiation_id =
      text_of(call_ok(client, "open_negotiation", open_arguments(listing_id, 800, "open-1")),
              "negotiation_id");

  const ToolText offered =
      tool_text(client.call_tool("submit_offer", offer_arguments(negotiation_id, 820, "offer-1")));
  ASSERT_FALSE(offered.is_error) << offered.text;
  EXPECT_EQ(
      tool_text(client.call_tool("submit_offer", offer_arguments(negotiation_id, 820.0, "offer-1")))
          .text,
      offered.text);

  const json::Value accepted =
      call_ok(client, "accept_negotiation", keyed(negotiation_id, "accept-1"));
  EXPECT_EQ(text_of(accepted, "status"), "closed");
  EXPECT_EQ(json::to_compact(*accepted.find("final_offer_amount")), "820.0");
  EXPECT_EQ(text_of(accepted.find("offer_history")->as_array().back(), "entry_type"), "accept");

  const json::Value status =
      call_ok(client, "get_negotiation_status", json::Object{{"negotiation_id", negotiation_id}});
  EXPECT_EQ(json::to_compact(status), json::to_compact(accepted))
      << "the lease stays after an accept";

  const std::map<std::string, std::pair<std::string, json::Object>> refusals = {
      {"accept again", {"accept_negotiation", keyed(negotiation_id, "accept-1")}},
      {"reject closed", {"reject_negotiation", keyed(negotiation_id, "reject-1")}},
      {"offer closed", {"submit_offer", offer_arguments(negotiation_id, 830, "offer-9")}},
  };
  const std::map<std::string, std::string> texts = {
      {"accept again", R"({"error":{"code":"conflict","details":null,)"
                       R"("message":"negotiation cannot be accepted in current state"}})"},
      {"reject closed", R"({"error":{"code":"conflict","details":null,)"
                        R"("message":"negotiation cannot be rejected in current state"}})"},
      {"offer closed", R"({"error":{"code":"conflict","details":null,)"
                       R"("message":"negotiation cannot accept new offers in current state"}})"},
  };
  for (const auto& [name, call] : refusals) {
    SCOPED_TRACE(name);
    const ToolText refused = tool_text(client.call_tool(call.first, call.second));
    EXPECT_TRUE(refused.is_error);
    EXPECT_EQ(refused.text, texts.at(name));
  }
}

TEST(NegotiationTools, RejectReleasesTheListing) {
  McpClient client(kTrader);
  client.handshake();
  const std::string listing_id =
      text_of(call_ok(client, "create_listing", laptop_arguments("list-1", "ThinkPad X1", 899.5)),
              "listing_id");
  const std::string negotiation_id =
      text_of(call_ok(client, "open_negotiation", open_arguments(listing_id, 800, "open-1")),
              "negotiation_id");

  const json::Value rejected =
      call_ok(client, "reject_negotiation", keyed(negotiation_id, "reject-1"));
  EXPECT_EQ(text_of(rejected, "status"), "cancelled");
  EXPECT_EQ(rejected.find("final_offer_amount"), nullptr);

  const json::Value status =
      call_ok(client, "get_negotiation_status", json::Object{{"negotiation_id", negotiation_id}});
  EXPECT_EQ(status.find("reservation_lease_id"), nullptr) << json::to_compact(status);
  EXPECT_EQ(
      tool_text(client.call_tool("request_contact_reveal", keyed(negotiation_id, "r-1"))).text,
      R"({"error":{"code":"conflict","details":null,)"
      R"("message":"reservation required before contact reveal"}})");
  // The freed listing takes a new lease, but a listing carries one negotiation only.
  EXPECT_EQ(
      tool_text(client.call_tool("open_negotiation", open_arguments(listing_id, 700, "open-2")))
          .text,
      R"({"error":{"code":"conflict","details":null,)"
      R"("message":"negotiation already exists"}})");
}

TEST(NegotiationTools, FailuresAreToolErrorsWithTheirTexts) {
  McpClient client(kBuyer);
  client.handshake();
  struct Case {
    const char* name;
    std::string tool;
    json::Object arguments;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"no listing", "open_negotiation", open_arguments("lst_000404", 800, "open-1"),
       R"({"error":{"code":"not_found","details":null,"message":"listing not found"}})"},
      {"failed open replayed", "open_negotiation", open_arguments("lst_000404", 800, "open-1"),
       R"({"error":{"code":"internal_error","details":null,)"
       R"("message":"missing field `negotiation_id`"}})"},
      {"key reused", "open_negotiation", open_arguments("lst_000404", 801, "open-1"),
       R"({"error":{"code":"conflict","details":{"source":"idempotency"},)"
       R"("message":"idempotency key reused with a different request fingerprint"}})"},
      {"other agent", "open_negotiation",
       json::Object{{"listing_id", "lst_000001"},
                    {"buyer_agent_id", "agent-2"},
                    {"offer_currency", "USD"},
                    {"offer_amount", 1},
                    {"idempotency_key", "open-2"}},
       R"({"error":{"code":"forbidden","details":null,)"
       R"("message":"OwnershipMismatch: caller does not own the buyer agent context"}})"},
      {"bad amount", "submit_offer", offer_arguments("neg_nothing", -1, "offer-1"),
       R"({"error":{"code":"invalid_field","details":null,)"
       R"("message":"offer_amount must be a positive finite number"}})"},
      {"no negotiation", "accept_negotiation", keyed("neg_nothing", "accept-1"),
       R"({"error":{"code":"not_found","details":null,"message":"negotiation not found"}})"},
      {"no reveal", "approve_contact_reveal", json::Object{{"reveal_id", "rev_000404"}},
       R"({"error":{"code":"not_found","details":null,"message":"contact reveal not found"}})"},
      {"no status", "get_negotiation_status", json::Object{{"negotiation_id", ""}},
       R"({"error":{"code":"not_found","details":null,"message":"negotiation not found"}})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ToolText failed = tool_text(client.call_tool(c.tool, c.arguments));
    EXPECT_TRUE(failed.is_error);
    EXPECT_EQ(failed.text, c.text);
  }
  client.process().close_input();
  EXPECT_EQ(client.process().wait_exit(), 0);
  EXPECT_EQ(client.process().stderr_text(),
            "[mcp] internal_error: missing field `negotiation_id`\n");
}

TEST(NegotiationTools, ArgumentsThatDoNotDecodeAreInvalidParams) {
  McpClient client(kBuyer);
  client.handshake();
  struct Case {
    std::string tool;
    std::optional<json::Object> arguments;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"open_negotiation", json::Object{{"listing_id", "lst_000001"}},
       "missing field `buyer_agent_id`"},
      {"submit_offer", std::nullopt, "missing field `negotiation_id`"},
      {"submit_offer",
       json::Object{{"negotiation_id", "neg_x"},
                    {"offer_currency", "USD"},
                    {"offer_amount", "12"},
                    {"idempotency_key", "k"}},
       "invalid type: string \"12\", expected f64"},
      {"accept_negotiation", json::Object{{"negotiation_id", 1}, {"idempotency_key", 2}},
       "invalid type: integer `2`, expected a string"},
      {"reject_negotiation", json::Object{{"negotiation_id", 7}},
       "invalid type: integer `7`, expected a string"},
      {"request_contact_reveal", json::Object{{"negotiation_id", "neg_x"}},
       "missing field `idempotency_key`"},
      {"approve_contact_reveal", json::Object{{"reveal", "rev_000001"}},
       "missing field `reveal_id`"},
      {"get_negotiation_status", json::Object{{"negotiation_id", nullptr}},
       "invalid type: null, expected a string"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tool + " " + c.message);
    const json::Value response = client.call_tool(c.tool, c.arguments);
    ASSERT_NE(response.find("error"), nullptr) << json::to_compact(response);
    EXPECT_EQ(
        json::to_compact(*response.find("error")),
        json::to_compact(json::Object{
            {"code", -32602}, {"message", "failed to deserialize parameters: " + c.message}}));
  }
}

TEST(ToolList, ShowsAllElevenToolsWithTheirSchemas) {
  McpClient client(kBuyer);
  client.handshake();
  const json::Value first = client.request("tools/list");
  const json::Value second = client.request("tools/list");
  ASSERT_TRUE(first.find("result") && second.find("result")) << json::to_compact(first);
  EXPECT_EQ(json::to_compact(*first.find("result")), json::to_compact(*second.find("result")))
      << "one process lists the tools in one order";

  const std::map<std::string, std::pair<std::string, std::string>> expected = {
      {"create_listing", {"Create a new listing", "CreateListingRequest"}},
      {"search_listings", {"Search listings", "SearchRequest"}},
      {"agent_query", {"Query the marketplace with natural language", "AgentQueryRequest"}},
      {"get_listing", {"Get a listing by id", "GetListingInput"}},
      {"open_negotiation", {"Open a negotiation", "OpenNegotiationRequest"}},
      {"submit_offer", {"Submit an offer", "SubmitOfferInput"}},
      {"get_negotiation_status", {"Get negotiation status", "GetNegotiationStatusInput"}},
      {"request_contact_reveal",
       {"Request contact reveal for a reserved negotiation", "RequestContactRevealInput"}},
      {"approve_contact_reveal", {"Approve a contact reveal", "ApproveContactRevealInput"}},
      {"accept_negotiation", {"Accept a negotiation", "AcceptNegotiationInput"}},
      {"reject_negotiation", {"Reject a negotiation", "RejectNegotiationInput"}},
  };
  const json::Value* tools = first.find("result")->find("tools");
  ASSERT_TRUE(tools != nullptr && tools->is_array()) << json::to_compact(first);
  ASSERT_EQ(tools->as_array().size(), expected.size());

  std::map<std::string, json::Value> schemas;
  for (const json::Value& tool : tools->as_array()) {
    const std::string name = text_of(tool, "name");
    SCOPED_TRACE(name);
    ASSERT_TRUE(expected.contains(name));
    EXPECT_EQ(text_of(tool, "description"), expected.at(name).first);
    EXPECT_EQ(tool.find("annotations"), nullptr);
    const json::Value* schema = tool.find("inputSchema");
    ASSERT_TRUE(schema != nullptr && schema->is_object());
    EXPECT_EQ(text_of(*schema, "title"), expected.at(name).second);
    EXPECT_EQ(text_of(*schema, "$schema"), "http://json-schema.org/draft-07/schema#");
    json::Value body = *schema;
    body.as_object().erase("$schema");
    schemas.emplace(name, std::move(body));
  }

  EXPECT_EQ(json::to_compact(schemas["submit_offer"]),
            R"({"properties":{"idempotency_key":{"type":"string"},)"
            R"("negotiation_id":{"type":"string"},)"
            R"("offer_amount":{"format":"double","type":"number"},)"
            R"("offer_currency":{"type":"string"}},)"
            R"("required":["idempotency_key","negotiation_id","offer_amount","offer_currency"],)"
            R"("title":"SubmitOfferInput","type":"object"})");
  EXPECT_EQ(json::to_compact(schemas["get_negotiation_status"]),
            R"({"properties":{"negotiation_id":{"type":"string"}},"required":["negotiation_id"],)"
            R"("title":"GetNegotiationStatusInput","type":"object"})");
  EXPECT_EQ(json::to_compact(schemas["approve_contact_reveal"]),
            R"({"properties":{"reveal_id":{"type":"string"}},"required":["reveal_id"],)"
            R"("title":"ApproveContactRevealInput","type":"object"})");
  // The three two-member inputs publish equal documents but for their titles.
  for (const char* name : {"accept_negotiation", "reject_negotiation", "request_contact_reveal"}) {
    SCOPED_TRACE(name);
    json::Value untitled = schemas[name];
    untitled.as_object().erase("title");
    EXPECT_EQ(json::to_compact(untitled),
              R"({"properties":{"idempotency_key":{"type":"string"},)"
              R"("negotiation_id":{"type":"string"}},)"
              R"("required":["idempotency_key","negotiation_id"],"type":"object"})");
  }
  const json::Value& open = schemas["open_negotiation"];
  EXPECT_EQ(json::to_compact(*open.find("required")),
            R"(["buyer_agent_id","idempotency_key","listing_id","offer_amount","offer_currency"])");
}

}  // namespace
}  // namespace e2e
