// The success texts of the tools: each response record as compact JSON.

#include "mcp/tool_json_text.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace {

// Pins the exact text that mcp::tool_json_text returns for listing, search, negotiation, reveal
// and agent query records. Each test fills a record and compares the whole string, so member
// order, spacing and number format count as much as the values. desk() returns a fresh record by
// value, so a test can alter its copy without touching another's. Its expected text, kDeskText, is
// used alone and again inside a search page, so the two must change together.
contract::ListingSummary desk() {
  contract::ListingSummary summary;
  summary.listing_id = "lst_1";
  summary.status = contract::ListingStatus::Active;
  summary.version = 3;
  summary.listing.schema_version = "1";
  summary.listing.owner_id = "sel_1";
  summary.listing.listing_type = contract::ListingType::Product;
  summary.listing.title = "Desk \"oak\"";
  summary.listing.price = {"EUR", 1500.0};
  // The three absent members leave no trace: the expected location closes right after the city.
  summary.listing.location = {"DE",         "Deutschland", "München",
                              std::nullopt, std::nullopt,  std::nullopt};
  summary.listing.description = "d";
  summary.seller_name = "Ann";
  return summary;
}

// Adjacent raw literals join with nothing between them, so the line breaks add no characters.
// Inside them \" is two characters, the JSON escape for the single quote character that desk()
// puts in the title.
constexpr std::string_view kDeskText =
    R"({"listing_id":"lst_1","status":"active","version":3,"listing":{"schema_version":"1",)"
    R"("owner_id":"sel_1","listing_type":"product","title":"Desk \"oak\"",)"
    R"("price":{"currency":"EUR","amount":1500.0},)"
    R"("location":{"country_code":"DE","country_name":"Deutschland","city":"München"},)"
    R"("description":"d","quantity":null},"seller_name":"Ann"})";

// An absent quantity is written as null, empty picture lists and other absent members are left
// out, and a price that is not finite becomes null.
TEST(ToolJsonText, ListingSummary) {
  EXPECT_EQ(mcp::tool_json_text(desk()), kDeskText);

  contract::ListingSummary odd = desk();
  // JSON has no NaN: the amount turns into null but keeps its key, unlike the seller name reset
  // below, whose key goes too.
  odd.listing.price.amount = std::numeric_limits<double>::quiet_NaN();
  odd.listing.quantity = 2;
  odd.seller_name.reset();
  // A false that has been set is still written; desk() leaves this member unset, and kDeskText
  // lacks it.
  odd.seller_verified = false;
  EXPECT_EQ(mcp::tool_json_text(odd),
            R"({"listing_id":"lst_1","status":"active","version":3,"listing":{)"
            R"("schema_version":"1","owner_id":"sel_1","listing_type":"product",)"
            R"("title":"Desk \"oak\"","price":{"currency":"EUR","amount":null},)"
            R"("location":{"country_code":"DE","country_name":"Deutschland","city":"München"},)"
            R"("description":"d","quantity":2},"seller_verified":false})");
}

TEST(ToolJsonText, SearchResponseWritesTheCursorLastAndOnlyWhenThereIsOne) {
  // Unlike empty picture lists, an empty item list is still written, as [].
  EXPECT_EQ(mcp::tool_json_text(contract::SearchResponse{}),
            R"({"items":[],"applied_sort_by":"relevance"})");
  // The inner braces make the item list, holding one listing; the sort and the cursor follow by
  // position.
  const contract::SearchResponse page{{desk()}, contract::SearchSort::PricePerSqmDesc, "lst_1"};
  EXPECT_EQ(mcp::tool_json_text(page),
            std::string(R"({"items":[)") + std::string(kDeskText) +
                R"(],"applied_sort_by":"price_per_sqm_desc","next_cursor":"lst_1"})");
}

TEST(ToolJsonText, NegotiationResponseLeavesOutAbsentLeaseFinalAmountAndReveal) {
  contract::NegotiationResponse negotiation;
  negotiation.negotiation_id = "neg_lst_1";
  negotiation.listing_id = "lst_1";
  negotiation.buyer_agent_id = "agent_7";
  negotiation.status = contract::NegotiationStatus::ContactRequested;
  negotiation.offer_currency = "EUR";
  // Doubles of different size take different forms: 1e16 keeps its exponent, 0.001 below stays
  // decimal, and 1500.0 in desk() keeps its ".0".
  negotiation.latest_offer_amount = 1e16;
  negotiation.reveal_id = "rev_1";
  // Filled by position, so two swapped strings would still compile; only the expected text would
  // show it. The entry's status, reserved, is written separately from the negotiation's
  // contact_requested.
  negotiation.offer_history.push_back(
      {"neg_lst_1-offer-1", contract::HistoryEntryType::Offer, "EUR", 0.001, "user_1",
       "BuyerNegotiator", "k1", contract::NegotiationStatus::Reserved, "2026-03-01T10:00:00Z"});
  negotiation.version = 1;
  negotiation.updated_at = "2026-03-01T10:05:00Z";
  EXPECT_EQ(mcp::tool_json_text(negotiation),
            R"({"negotiation_id":"neg_lst_1","listing_id":"lst_1","buyer_agent_id":"agent_7",)"
            R"("status":"contact_requested","offer_currency":"EUR","latest_offer_amount":1e16,)"
            R"("reveal_id":"rev_1","offer_history":[{"entry_id":"neg_lst_1-offer-1",)"
            R"("entry_type":"offer","offer_currency":"EUR","offer_amount":0.001,)"
            R"("actor_subject":"user_1","actor_role":"BuyerNegotiator","idempotency_key":"k1",)"
            R"("resulting_status":"reserved","created_at":"2026-03-01T10:00:00Z"}],)"
            R"("version":1,"updated_at":"2026-03-01T10:05:00Z"})");
}

TEST(ToolJsonText, ContactRevealResponse) {
  // The fourth and sixth values are absent, so their keys are missing from the text. The expiry is
  // written as the string given, "+900s" included.
  const contract::ContactRevealResponse reveal{"rev_1",
                                               "neg_lst_1",
                                               contract::RevealStatus::Pending,
                                               std::nullopt,
                                               "2026-03-01T10:00:00Z+900s",
                                               std::nullopt,
                                               "2026-03-01T10:00:00Z"};
  EXPECT_EQ(mcp::tool_json_text(reveal),
            R"({"reveal_id":"rev_1","negotiation_id":"neg_lst_1","reveal_status":"pending",)"
            R"("expires_at":"2026-03-01T10:00:00Z+900s","updated_at":"2026-03-01T10:00:00Z"})");
}

TEST(ToolJsonText, AgentQueryResponseLeavesOutEmptyActionsButNotAnEmptyListingList) {
  services::AgentQueryResponse answer{"No listings matched.", {}, "conv_1", std::nullopt};
  EXPECT_EQ(mcp::tool_json_text(answer),
            R"({"message":"No listings matched.","conversation_id":"conv_1"})");
  // emplace() without arguments makes the optional hold an empty list, which is written as [],
  // while an optional holding nothing is left out.
  answer.listing_ids.emplace();
  EXPECT_EQ(mcp::tool_json_text(answer),
            R"({"message":"No listings matched.","conversation_id":"conv_1","listing_ids":[]})");
  // The params are given as listing_id, then a, but come out with a first: the order of insertion
  // is not kept.
  answer.actions.push_back(
      {"view_listing", "View Desk", json::Object{{"listing_id", "lst_1"}, {"a", 1.5}}});
  answer.listing_ids = {"lst_1"};
  EXPECT_EQ(mcp::tool_json_text(answer),
            R"({"message":"No listings matched.","actions":[{"action_type":"view_listing",)"
            R"("label":"View Desk","params":{"a":1.5,"listing_id":"lst_1"}}],)"
            R"("conversation_id":"conv_1","listing_ids":["lst_1"]})");
  // The message holds a real newline and one backslash; each becomes a two-character escape, as
  // does each quote.
  answer.message = "I searched for \"a\\b\n\"";
  EXPECT_EQ(mcp::tool_json_text(answer),
            R"({"message":"I searched for \"a\\b\n\"","actions":[{"action_type":"view_listing",)"
            R"("label":"View Desk","params":{"a":1.5,"listing_id":"lst_1"}}],)"
            R"("conversation_id":"conv_1","listing_ids":["lst_1"]})");
}

}  // namespace
