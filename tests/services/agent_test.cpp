/*
 * Pins how a free-text question turns into a listing search, how a number after a keyword is read,
 * and how search results are worded as an answer. The parser cases compare the compact JSON of the
 * whole request, so an unexpected extra field fails just as a wrong one does. The answer cases
 * build search responses by hand and check the message, the suggested actions and the listing ids,
 * with no store or search behind them.
 */
#include "services/agent.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "json/record.hpp"

namespace services::agent {
namespace {

using contract::Category;
using contract::Condition;
using contract::ListingType;
using contract::SearchRequest;

// The search the question becomes, written compactly so a table can state it whole.
std::string search_text(std::string_view question) {
  // A refusal becomes text with the prefix "error: ", so one table can hold both searches and
  // failures.
  auto request = parse_agent_query(question);
  return request ? json::to_compact_text(*request) : "error: " + request.error().to_string();
}

// At most one leading phrase is dropped, and only in lower case: "show find i want a laptop" keeps
// "find", and "Find laptops" stays whole. Keywords also count inside longer words, so "headphones"
// gives the category phone. In "phone under 1,299.99 over 2e2" the comma is skipped and the
// exponent read, giving a maximum of 1299.99 and a minimum of 200. A question of blanks alone, the
// no-break space included, is refused.
TEST(AgentQueryParser, QuestionsBecomeSearches) {
  const struct {
    std::string_view question;
    std::string search;
  } cases[] = {
      {"find laptops under $1000",
       R"({"query":"laptops under $1000","category":"laptop","price":{"currency":"USD","max_amount":1000.0},"status":"active","listing_type":"product","sort_by":"relevance","limit":10})"},
      {"Find laptops under $1000",
       R"({"query":"Find laptops under $1000","category":"laptop","price":{"currency":"USD","max_amount":1000.0},"status":"active","listing_type":"product","sort_by":"relevance","limit":10})"},
      {"I want a laptop",
       R"({"query":"I want a laptop","category":"laptop","status":"active","listing_type":"product","sort_by":"relevance","limit":10})"},
      {"  show find i want a laptop ",
       R"({"query":"find i want a laptop","category":"laptop","status":"active","listing_type":"product","sort_by":"relevance","limit":10})"},
      {"laptops between 500 and 900",
       R"({"query":"laptops between 500 and 900","category":"laptop","status":"active","listing_type":"product","sort_by":"relevance","limit":10})"},
      {"laptops from 500 to 900",
       R"({"query":"laptops from 500 to 900","category":"laptop","price":{"currency":"USD","min_amount":500.0},"status":"active","listing_type":"product","sort_by":"relevance","limit":10})"},
      {"laptop around $500",
       R"({"query":"laptop around $500","category":"laptop","price":{"currency":"USD","max_amount":500.0},"location":{"city":"$500"},"status":"active","listing_type":"product","sort_by":"relevance","limit":10})"},
      {"looking for a laptop for 500",
       R"({"query":"a laptop for 500","category":"laptop","status":"active","listing_type":"product","sort_by":"relevance","limit":10})"},
      {"renewed iphone",
       R"({"query":"renewed iphone","category":"phone","condition":"new","status":"active","listing_type":"product","sort_by":"relevance","limit":10})"},
      {"renewed iphone in new york",
       R"({"query":"renewed iphone in new york","category":"phone","condition":"refurbished","location":{"city":"new"},"status":"active","listing_type":"product","sort_by":"relevance","limit":10})"},
      {"cabin near the lake",
       R"({"query":"cabin near the lake","location":{"city":"near"},"status":"active","sort_by":"relevance","limit":10})"},
      {"wireless headphones",
       R"({"query":"wireless headphones","category":"phone","status":"active","listing_type":"product","sort_by":"relevance","limit":10})"},
      {"rent a car",
       R"({"query":"rent a car","category":"vehicle_part","status":"active","listing_type":"property","sort_by":"relevance","limit":10})"},
      {"phone under 1,299.99 over 2e2",
       R"({"query":"phone under 1,299.99 over 2e2","category":"phone","price":{"currency":"USD","min_amount":200.0,"max_amount":1299.99},"status":"active","listing_type":"product","sort_by":"relevance","limit":10})"},
      {"", "error: parse error: " + std::string(kNotUnderstood)},
      {" \t\u00a0 ", "error: parse error: " + std::string(kNotUnderstood)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.question);
    EXPECT_EQ(search_text(c.question), c.search);
  }
}

TEST(AgentQueryParser, CityNeedsShortTextAfterTheKeyword) {
  // Sixty characters are too long for a city, so the text after "in" is passed over and the search
  // goes on to "near", which yields "paris".
  const std::string long_tail(60, 'x');
  auto request = parse_agent_query("desk in " + long_tail + " near paris");
  ASSERT_TRUE(request);
  ASSERT_TRUE(request->location);
  EXPECT_EQ(request->location->city, "paris");
  EXPECT_FALSE(request->location->country_code);
}

// Currency signs and blanks before the number are skipped and commas dropped, but the rest of the
// word must be a number as a whole: "1000?" and "1k" give nothing. A keyword without a usable
// number does not end the search, so "under 1k below 3" gives 3. Values too large become infinity
// and values too small become 0, without an error.
TEST(NumberAfterKeyword, FollowsTheNumberGrammar) {
  constexpr std::string_view kUnder[] = {"under", "below"};
  const struct {
    std::string_view text;
    std::optional<double> number;
  } cases[] = {
      {"under $1,299.99 today", 1299.99},
      {"under $ 500", 500.0},
      {"under $£€¥7", 7.0},
      {"under 1000?", std::nullopt},
      {"under 1k", std::nullopt},
      {"under 1k below 3", 3.0},
      {"under -5", -5.0},
      {"under +.5", 0.5},
      {"under 5.", 5.0},
      {"under .", std::nullopt},
      {"under 1e3", 1000.0},
      {"under 1e", std::nullopt},
      {"under 1e400", HUGE_VAL},
      {"under 1e-400", 0.0},
      {"under Infinity", HUGE_VAL},
      {"under 0x10", std::nullopt},
      {"under", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(number_after_keyword(c.text, kUnder), c.number);
  }
  // Kept out of the table because NaN does not compare equal to itself, so EXPECT_EQ could not
  // confirm it.
  EXPECT_TRUE(std::isnan(*number_after_keyword("under NaN", kUnder)));
}

contract::ListingSummary listing(std::string id, std::string title, double amount,
                                 std::optional<std::string> seller) {
  contract::ListingSummary summary;
  summary.listing_id = std::move(id);
  summary.listing.title = std::move(title);
  summary.listing.price = {"USD", amount};
  summary.seller_name = std::move(seller);
  return summary;
}

TEST(AgentAnswer, DescribesTheBestMatch) {
  // With no items the message quotes the question as given, outer blanks included, and there are
  // no actions or ids.
  contract::SearchResponse none;
  AgentAnswer empty = format_agent_answer(" find x ", none);
  EXPECT_EQ(empty.message,
            "I searched for \" find x \" but couldn't find any matching listings. Try a different "
            "search term or browse our categories.");
  EXPECT_TRUE(empty.actions.empty());
  EXPECT_TRUE(empty.listing_ids.empty());

  contract::SearchResponse one;
  // A single item switches to the singular wording, "1 listing" and "Show result". Without a
  // seller name the message ends in the blank after the price sentence, which the comparison
  // includes.
  one.items.push_back(listing("lst_000001", "Desk", 1000.0, std::nullopt));
  AgentAnswer single = format_agent_answer("desk", one);
  EXPECT_EQ(single.message,
            "I found 1 listing matching \"desk\". The best match is \"Desk\" for USD 1000. ");
  EXPECT_EQ(
      json::to_compact_text(single.actions),
      R"([{"action_type":"view_listing","label":"View \"Desk\"","params":{"listing_id":"lst_000001"}},{"action_type":"search","label":"Show result","params":{}}])");

  contract::SearchResponse three;
  // Only the first item is described in the message; the ids list all items in the order of the
  // response. This first item has a seller, which adds the "Sold by" sentence.
  three.items = {listing("lst_000002", "Lamp", 899.5, "Ann"), listing("lst_000003", "B", 1, {}),
                 listing("lst_000004", "C", 1e20, {})};
  AgentAnswer several = format_agent_answer("lamp", three);
  EXPECT_EQ(several.message,
            "I found 3 listings matching \"lamp\". The best match is \"Lamp\" for USD 899.5. Sold "
            "by Ann.");
  // at() throws if the second action is missing, which fails the test instead of reading past the
  // end.
  EXPECT_EQ(several.actions.at(1).label, "Show all 3 results");
  EXPECT_EQ(several.listing_ids,
            (std::vector<std::string>{"lst_000002", "lst_000003", "lst_000004"}));

  // Prices are written in plain digits, without an exponent: 1e20 is a 1 with twenty zeros. The
  // full stop in the searched text ends the sentence, so extra digits or decimals would not match.
  three.items.front().listing.price.amount = 1e20;
  EXPECT_NE(format_agent_answer("x", three).message.find("USD 100000000000000000000."),
            std::string::npos);
  three.items.front().listing.price.amount = 1e-7;
  EXPECT_NE(format_agent_answer("x", three).message.find("USD 0.0000001."), std::string::npos);
}

// An empty action list and absent listing ids leave out their keys altogether, whereas an action's
// empty params are still written as {}. The text comparison also fixes the order of the keys.
TEST(AgentQueryResponse, CompactTextLeavesEmptyPartsOut) {
  AgentQueryResponse response{"m", {}, "c", std::nullopt};
  EXPECT_EQ(json::to_compact_text(response), R"({"message":"m","conversation_id":"c"})");
  response.listing_ids = std::vector<std::string>{"a"};
  response.actions.push_back({"search", "Show result", json::Object{}});
  EXPECT_EQ(
      json::to_compact_text(response),
      R"({"message":"m","actions":[{"action_type":"search","label":"Show result","params":{}}],"conversation_id":"c","listing_ids":["a"]})");
}

}  // namespace
}  // namespace services::agent
