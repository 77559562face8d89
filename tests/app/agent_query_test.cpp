/*
 * Runs app::agent_query on the in-memory back end with its agent search service replaced by a
 * scripted one, which gives a prepared answer and keeps the searches it received. The tests look
 * at both sides of that service: the search made from a question, and the message, actions and ids
 * built from what was found. Answers are compared as compact JSON text, so field order and number
 * format count too. Refused questions are checked to leave the list of searches empty.
 */
#include "app/agent_query.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/support/backend_fixture.hpp"
#include "app/support/scripted_listings.hpp"
#include "json/record.hpp"
#include "services/agent.hpp"

namespace {

using app::test_support::buyer_claims;
using app::test_support::laptop_payload;
using app::test_support::ScriptedListings;
using services::AppError;

contract::ListingSummary found_listing(std::string id, std::string title, double amount,
                                       std::optional<std::string> seller_name) {
  contract::ListingSummary listing;
  listing.listing_id = std::move(id);
  listing.status = contract::ListingStatus::Active;
  listing.version = 1;
  listing.listing = laptop_payload("acct-1", title);
  listing.listing.price.amount = amount;
  listing.seller_name = std::move(seller_name);
  return listing;
}

// The scripted service is held twice, in `state` for the code under test and here under its own
// type, so that a test can read the recorded searches after the call.
struct AgentBackend {
  services::AppState state = services::in_memory_backend();
  std::shared_ptr<ScriptedListings> listings;
};

AgentBackend answering(repositories::RepositoryResult<contract::SearchResponse> answer) {
  AgentBackend backend;
  backend.listings = std::make_shared<ScriptedListings>(std::move(answer));
  backend.state.agent_search_service = backend.listings;
  return backend;
}

// The fixed default id keeps expected answers literal; pass std::nullopt for a request without
// one.
contract::AgentQueryRequest ask(std::string query,
                                std::optional<std::string> conversation_id = "conv-1") {
  return {.query = std::move(query), .conversation_id = std::move(conversation_id)};
}

TEST(AgentQuery, SearchesWhatTheQuestionAsksFor) {
  const auto backend = answering(contract::SearchResponse{});
  ASSERT_TRUE(app::agent_query(backend.state, buyer_claims(), ask("find laptops under $1000")));
  ASSERT_EQ(backend.listings->searches().size(), 1u);
  // The word "find" is dropped, "laptops" sets the category and "under $1000" becomes a USD
  // maximum of 1000, yet the price words also stay in the query text.
  EXPECT_EQ(json::to_compact_text(backend.listings->searches()[0]),
            R"({"query":"laptops under $1000","category":"laptop","price":{"currency":"USD",)"
            R"("max_amount":1000.0},"status":"active","listing_type":"product",)"
            R"("sort_by":"relevance","limit":10})");
}

TEST(AgentQuery, AnswersByNumberOfResultsQuotingTheQuestionAsSent) {
  // The two leading blanks and the trailing one must reappear inside the quoted question of each
  // message.
  const std::string question = "  find laptops under $1000 ";
  contract::SearchResponse none;
  contract::SearchResponse one;
  one.items = {found_listing("lst_000007", "ThinkPad X1", 899.5, std::nullopt)};
  contract::SearchResponse three;
  // The prices 1000, 899.5 and 950 are deliberately unsorted: the best match is the first item
  // found, not the cheapest, and listing_ids keeps the order of the search.
  three.items = {found_listing("lst_000003", "MacBook Air", 1000.0, "Ann"),
                 found_listing("lst_000001", "ThinkPad X1", 899.5, std::nullopt),
                 found_listing("lst_000002", "Dell XPS", 950.0, "Bob")};
  // The cursor appears nowhere in the expected answer, and the count in the message is that of the
  // items on this page.
  three.next_cursor = "lst_000002";

  struct Case {
    const char* name;
    contract::SearchResponse found;
    std::string text;  // the compact answer
  };
  // Whole amounts lose their decimals (1000.0 reads "USD 1000") while 899.5 keeps its own. Without
  // a seller name the message still ends in the blank that would precede "Sold by".
  const std::vector<Case> cases = {
      {"no result", none,
       R"({"message":"I searched for \"  find laptops under $1000 \" but couldn't find any )"
       R"(matching listings. Try a different search term or browse our categories.",)"
       R"("conversation_id":"conv-1"})"},
      {"one result without seller name", one,
       R"({"message":"I found 1 listing matching \"  find laptops under $1000 \". The best )"
       R"(match is \"ThinkPad X1\" for USD 899.5. ","actions":[{"action_type":"view_listing",)"
       R"("label":"View \"ThinkPad X1\"","params":{"listing_id":"lst_000007"}},)"
       R"({"action_type":"search","label":"Show result","params":{}}],)"
       R"("conversation_id":"conv-1","listing_ids":["lst_000007"]})"},
      {"three results, best with seller name", three,
       R"({"message":"I found 3 listings matching \"  find laptops under $1000 \". The best )"
       R"(match is \"MacBook Air\" for USD 1000. Sold by Ann.","actions":[{"action_type":)"
       R"("view_listing","label":"View \"MacBook Air\"","params":{"listing_id":"lst_000003"}},)"
       R"({"action_type":"search","label":"Show all 3 results","params":{}}],)"
       R"("conversation_id":"conv-1","listing_ids":["lst_000003","lst_000001","lst_000002"]})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto backend = answering(c.found);
    const auto answer = app::agent_query(backend.state, buyer_claims(), ask(question));
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(json::to_compact_text(*answer), c.text);
  }
}

TEST(AgentQuery, KeepsAGivenConversationIdAndMakesANewOneOtherwise) {
  const auto backend = answering(contract::SearchResponse{});
  // An empty id counts as given and comes back empty; a new one is made just for a request that
  // has none.
  for (const std::string given : {"conv-1", ""}) {
    const auto answer = app::agent_query(backend.state, buyer_claims(), ask("laptops", given));
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->conversation_id, given);
  }

  const auto first = app::agent_query(backend.state, buyer_claims(), ask("laptops", std::nullopt));
  const auto second = app::agent_query(backend.state, buyer_claims(), ask("laptops", std::nullopt));
  ASSERT_TRUE(first.has_value());
  ASSERT_TRUE(second.has_value());
  // The fixed 4 and the [89ab] after it are the version and variant digits of a random UUID.
  EXPECT_THAT(
      first->conversation_id,
      testing::MatchesRegex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"));
  EXPECT_NE(first->conversation_id, second->conversation_id);
}

TEST(AgentQuery, RefusalsRunNoSearch) {
  auto without_scope = buyer_claims();
  // The role is left as it was, so the missing scope is what gets this caller refused.
  without_scope.scopes = {services::Scope::ListingRead};
  struct Case {
    const char* name;
    services::Claims claims;
    std::string question;
    AppError error;
  };
  const std::vector<Case> cases = {
      {"empty question", buyer_claims(), "",
       AppError(services::AgentError::parse(std::string(services::agent::kNotUnderstood)))},
      {"blank question", buyer_claims(), " \t ",
       AppError(services::AgentError::parse(std::string(services::agent::kNotUnderstood)))},
      {"no listing:search scope", without_scope, "find laptops",
       AppError(services::AuthzError{services::AuthzErrorKind::MissingScope,
                                     "missing required scope: ListingSearch"})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto backend = answering(contract::SearchResponse{});
    const auto answer = app::agent_query(backend.state, c.claims, ask(c.question));
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error(), c.error);
    // The scripted service would have answered with success, so an empty list shows that the
    // refusal came before the search.
    EXPECT_TRUE(backend.listings->searches().empty());
  }
}

TEST(AgentQuery, SearchFailureIsReportedAsAnAgentSearchError) {
  const auto backend =
      answering(std::unexpected(repositories::RepositoryError::storage("database is gone")));
  const auto answer = app::agent_query(backend.state, buyer_claims(), ask("find laptops"));
  ASSERT_FALSE(answer.has_value());
  // The repository's error text is kept whole inside the agent's search error, kind and message
  // included.
  EXPECT_EQ(answer.error(),
            AppError(services::AgentError::search("storage: Storage: database is gone")));
}

}  // namespace
