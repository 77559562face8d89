/*
 * Plays a seller and a buyer, each with a sidecar of its own on one database, through a
 * marketplace's whole course: listings, searches, and three negotiations that end in a revealed
 * contact, an acceptance and a rejection. The constructor starts both and shakes hands once; run()
 * can then be repeated on the same processes, and so on sessions that earlier rounds have used.
 * Ids from one answer feed the next call, so the order of the calls is fixed. What goes wrong is
 * collected in the outcome and not asserted here.
 */
#include "e2e/support/marketplace_round.hpp"

#include <optional>
#include <random>
#include <set>
#include <string_view>

#include "json/parse.hpp"
#include "json/write.hpp"

namespace e2e {
namespace {

// The generator is seeded once per process and then advances, so later calls give further numbers
// without a new seed.
std::string random_tag() {
  static std::mt19937_64 random{std::random_device{}()};
  return std::to_string(random());
}

Environment sidecar_environment(const std::string& database_url, const std::string& claims) {
  return {{"MARKETPLACE_MCP_DATABASE_URL", database_url},
          {"DATABASE_MAX_CONNECTIONS", "4"},
          {"MARKETPLACE_MCP_CLAIMS_JSON", claims}};
}

// Tells which failures also go into failed_reads. A tool missing from this set counts as one that
// writes.
bool only_reads(std::string_view tool) {
  static const std::set<std::string_view> reads = {"get_listing", "search_listings", "agent_query",
                                                   "get_negotiation_status"};
  return reads.contains(tool);
}

}  // namespace

// The random account and agent keep this object's data apart from that of other tests and earlier
// runs on a shared server. They are written into the claims and sent again as owner_id and
// buyer_agent_id in the calls, so both places must use the same members.
MarketplaceRound::MarketplaceRound(const std::string& database_url)
    : seller_account_("acct-round-" + random_tag()), buyer_agent_("agent-round-" + random_tag()) {
  seller_ = std::make_unique<McpClient>(sidecar_environment(
      database_url,
      R"({"sub":"seller-round","roles":["seller_negotiator","seller_listing_writer",)"
      R"("seller_contact_reveal_approver"],"scopes":["listing:create","listing:read",)"
      R"("listing:search","negotiation:read","negotiation:offer:submit","reveal:approve"],)"
      R"("seller_account_id":")" +
          seller_account_ + R"("})"));
  buyer_ = std::make_unique<McpClient>(sidecar_environment(
      database_url,
      R"({"sub":"buyer-round","roles":["buyer_negotiator","buyer_searcher"],"scopes":[)"
      R"("listing:read","listing:search","negotiation:create","negotiation:read",)"
      R"("negotiation:offer:submit","negotiation:reveal:request"],"buyer_agent_id":")" +
          buyer_agent_ + R"("})"));
  seller_->handshake();
  buyer_->handshake();
}

MarketplaceRound::Outcome MarketplaceRound::run() {
  Outcome outcome;
  // New for each round, since the idempotency keys of the listings are built from it: with a
  // repeated tag, a later round would send keys that an earlier one had used.
  const std::string tag = random_tag() + "r" + std::to_string(++rounds_);
  // The answer of a call as JSON; none once a call has failed twice.
  const auto call = [&](McpClient& client, const std::string& tool,
                        const json::Object& arguments) -> std::optional<json::Value> {
    // Once a call has failed twice the remaining ones are skipped, so that one cause does not
    // leave a trail of failures that merely follow from it.
    if (!outcome.failed.empty()) return std::nullopt;
    // The second attempt sends the same arguments, idempotency key included. A call that fails and
    // then succeeds leaves one entry in failed_once and none in failed; one that fails twice
    // leaves an entry in each.
    for (int attempt = 0; attempt < 2; ++attempt) {
      const ToolText answer = tool_text(client.call_tool(tool, arguments));
      if (!answer.is_error) {
        auto parsed = json::parse(answer.text);
        // An answer that is not an error but does not parse as JSON falls through and counts as a
        // failed attempt.
        if (parsed) return std::move(*parsed);
      }
      // Entered per attempt, so a read that fails twice appears twice.
      if (only_reads(tool)) outcome.failed_reads.push_back(tool);
      (attempt == 0 ? outcome.failed_once : outcome.failed).push_back(tool + ": " + answer.text);
    }
    return std::nullopt;
  };
  // No answer, a missing member and a member that is not a string all give the empty string, so
  // callers need no check of their own.
  const auto text_of = [](const std::optional<json::Value>& value, std::string_view key) {
    const json::Value* member = value ? value->find(key) : nullptr;
    return member != nullptr && member->is_string() ? member->as_string() : std::string();
  };
  // An answer that came but differs from what the round expects is a wrong answer.
  const auto expect = [&](std::string_view tool, const std::optional<json::Value>& answer,
                          std::string_view key, const std::string& wanted) {
    // A call without an answer is already recorded as failed and is not counted as wrong too. An
    // answer that lacks the member is wrong, as its text is empty.
    if (answer && text_of(answer, key) != wanted) {
      outcome.wrong.push_back(std::string(tool) + ": " + std::string(key));
    }
  };

  // A city of the round's own, by which the search and the query below can single out its
  // listings.
  const std::string city = "Roundtown" + tag;
  std::vector<std::string> listing_ids;
  // One listing for each of the three negotiations. The amount also tells their keys apart: 899.5
  // gives "create-899.500000-" and the tag.
  for (const double amount : {899.5, 950.0, 999.0}) {
    const auto listing = call(
        *seller_, "create_listing",
        json::Object{{"idempotency_key", "create-" + std::to_string(amount) + "-" + tag},
                     {"listing",
                      json::Object{{"schema_version", "1.0"},
                                   {"owner_id", seller_account_},
                                   {"listing_type", "product"},
                                   {"category", "laptop"},
                                   {"title", "ThinkPad"},
                                   {"condition", "used"},
                                   {"price", json::Object{{"currency", "USD"}, {"amount", amount}}},
                                   {"location", json::Object{{"country_code", "US"},
                                                             {"country_name", "United States"},
                                                             {"city", city}}},
                                   {"description", "Lightly used"}}}});
    // A failed creation adds an empty id, so the indexes 0 to 2 used below stay valid.
    listing_ids.push_back(text_of(listing, "listing_id"));
  }
  // The buyer's process reads what the seller's has stored, which works only through the shared
  // database.
  expect("get_listing", call(*buyer_, "get_listing", json::Object{{"listing_id", listing_ids[0]}}),
         "listing_id", listing_ids[0]);
  // What this search and the query after it find is not compared; only a failure of the call is
  // recorded.
  call(*buyer_, "search_listings",
       json::Object{{"query", "thinkpad"}, {"location", json::Object{{"city", city}}}});
  call(*buyer_, "agent_query", json::Object{{"query", "find laptops under $1000 in " + city}});

  // The key is made from the listing's id, which is enough because a round opens one negotiation
  // per listing.
  const auto open = [&](const std::string& listing_id, double amount) {
    return text_of(call(*buyer_, "open_negotiation",
                        json::Object{{"listing_id", listing_id},
                                     {"buyer_agent_id", buyer_agent_},
                                     {"offer_currency", "USD"},
                                     {"offer_amount", amount},
                                     {"idempotency_key", "open-" + listing_id}}),
                   "negotiation_id");
  };
  const auto keyed = [&](const std::string& negotiation_id, std::string_view key) {
    return json::Object{{"negotiation_id", negotiation_id},
                        {"idempotency_key", std::string(key) + "-" + negotiation_id}};
  };

  // The buyer offers 800 for the listing at 899.5 and the seller counters with 880.25. The contact
  // is then requested by the buyer and approved by the seller, who needs the reveal_id from the
  // buyer's answer.
  const std::string revealed = open(listing_ids[0], 800);
  expect("submit_offer",
         call(*seller_, "submit_offer",
              json::Object{{"negotiation_id", revealed},
                           {"offer_currency", "USD"},
                           {"offer_amount", 880.25},
                           {"idempotency_key", "offer-" + revealed}}),
         "status", "countered");
  const auto reveal = call(*buyer_, "request_contact_reveal", keyed(revealed, "reveal"));
  expect("request_contact_reveal", reveal, "negotiation_id", revealed);
  const std::string reveal_id = text_of(reveal, "reveal_id");
  expect("approve_contact_reveal",
         call(*seller_, "approve_contact_reveal", json::Object{{"reveal_id", reveal_id}}),
         "reveal_status", "approved");
  expect("get_negotiation_status",
         call(*buyer_, "get_negotiation_status", json::Object{{"negotiation_id", revealed}}),
         "negotiation_id", revealed);

  // The negotiation is opened while the arguments are built, so before the seller's call. If
  // opening fails twice, the acceptance is skipped as well.
  expect("accept_negotiation",
         call(*seller_, "accept_negotiation", keyed(open(listing_ids[1], 900), "accept")), "status",
         "closed");
  expect("reject_negotiation",
         call(*seller_, "reject_negotiation", keyed(open(listing_ids[2], 500), "reject")), "status",
         "cancelled");
  // The round went through at the first try if failed_once and wrong are both empty. Entries in
  // failed mean that it stopped early, so an empty wrong then says nothing about the calls left
  // out.
  return outcome;
}

}  // namespace e2e
