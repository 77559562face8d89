/*
 * Checks the JSON forms of a negotiation response and of the offer history inside it, which can
 * also be read and written alone as an array. Two builders supply a minimal response and one
 * history entry, and the tests change single members before comparing exact output. Text follows
 * declaration order, while JSON values come out with sorted keys, so the entry is kept in both
 * spellings. Tables of faulty input fix which error is reported when several could apply.
 */
#include "contract/negotiation_response.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "contract/support/read_cases.hpp"
#include "json/parse.hpp"
#include "json/record.hpp"

namespace {

using contract::HistoryEntryType;
using contract::NegotiationHistoryEntry;
using contract::NegotiationResponse;
using contract::NegotiationStatus;
using contract_test::ReadCase;

// Filled by position, so the values must follow the declaration order of the members. kEntryText
// and kEntryValue spell out this same entry; a change here needs the same change in both.
NegotiationHistoryEntry offer_entry() {
  return {"ent_1",
          HistoryEntryType::Offer,
          "EUR",
          900.0,
          "user_1",
          "buyer_negotiator",
          "k1",
          NegotiationStatus::Open,
          "2026-03-01T10:00:00Z"};
}

// The first three empty braces are the absent lease id, final amount and reveal id; the fourth is
// an empty history. The 1 after them is the version. Inserting a member in the struct shifts these
// positions.
NegotiationResponse open_negotiation() {
  return {"neg_1", "lst_1", "ag_1", NegotiationStatus::Open, "EUR", 900.0, {}, {},
          {},      {},      1,      "2026-03-01T10:00:00Z"};
}

const std::string kEntryText =
    R"({"entry_id":"ent_1","entry_type":"offer","offer_currency":"EUR","offer_amount":900.0,)"
    R"("actor_subject":"user_1","actor_role":"buyer_negotiator","idempotency_key":"k1",)"
    R"("resulting_status":"open","created_at":"2026-03-01T10:00:00Z"})";

// The same entry with its keys sorted, as it appears once it has passed through a JSON value
// instead of being written straight to text.
const std::string kEntryValue =
    R"({"actor_role":"buyer_negotiator","actor_subject":"user_1",)"
    R"("created_at":"2026-03-01T10:00:00Z","entry_id":"ent_1","entry_type":"offer",)"
    R"("idempotency_key":"k1","offer_amount":900.0,"offer_currency":"EUR",)"
    R"("resulting_status":"open"})";

TEST(NegotiationResponse, Reads) {
  // Holds the required members except `version`, which the cases add. Some cases append a key that
  // is already here: the last one counts, so a second `latest_offer_amount` of null fails although
  // the first is 900. Names are case-sensitive, so `Status` is an unknown member and is ignored,
  // and it can't stand in for `status`.
  const std::string head =
      R"("negotiation_id":"neg_1","listing_id":"lst_1","buyer_agent_id":"ag_1",)"
      R"("status":"open","offer_currency":"EUR","latest_offer_amount":900,)"
      R"("updated_at":"2026-03-01T10:00:00Z")";
  // Ends with a null lease id. The length in a too-short error is the index of the first required
  // element that is absent, not always the size of the array. With these seven, indexes 7 and 8
  // are optional and the history at 9 may be left out, so reading stops at the version and reports
  // 10. Two elements stop at index 2, and eleven stop at index 11, the update time.
  const std::string positional_seven = R"("neg_1","lst_1","ag_1","open","EUR",900,null)";
  const ReadCase cases[] = {
      {"{" + head + R"(,"version":0})", ""},
      {"{" + head + R"(,"version":18446744073709551615,"reveal_id":null,"Status":"x"})", ""},
      {"{" + head + R"(,"version":1,"offer_history":null})",
       "invalid type: null, expected a sequence"},
      {"{" + head + R"(,"version":1,"reveal_id":5})",
       "invalid type: integer `5`, expected a string"},
      {"{" + head + R"(,"version":-1})", "invalid value: integer `-1`, expected u64"},
      {"{" + head + R"(,"version":2.0})", "invalid type: floating point `2.0`, expected u64"},
      {"{" + head + "}", "missing field `version`"},
      {R"({"Status":"open","negotiation_id":"neg_1","listing_id":"lst_1","buyer_agent_id":"a"})",
       "missing field `status`"},
      // `listing_id` sorts before `version`; missing members come after faulty ones.
      {R"({"listing_id":1,"version":"x"})", "invalid type: integer `1`, expected a string"},
      {"{" + head + R"(,"latest_offer_amount":null,"version":1})",
       "invalid type: null, expected f64"},
      {"{" + head + R"(,"version":1,"status":"Open"})",
       "unknown variant `Open`, expected one of `open`, `countered`, `near_close`, `reserved`, "
       "`contact_requested`, `contact_revealed`, `closed`, `cancelled`"},
      {"[" + positional_seven + "]",
       "invalid length 10, expected struct NegotiationResponse with 12 elements"},
      {R"(["neg_1","lst_1"])",
       "invalid length 2, expected struct NegotiationResponse with 12 elements"},
      {"[" + positional_seven + R"(,null,null,[],1])",
       "invalid length 11, expected struct NegotiationResponse with 12 elements"},
      {"[" + positional_seven + R"(,null,null,[],1,"2026-03-01T10:00:00Z"])", ""},
      {"[" + positional_seven + R"(,null,null,[],1,"2026-03-01T10:00:00Z",null])",
       "invalid length 13, expected fewer elements in array"},
      {R"("neg_1")", "invalid type: string \"neg_1\", expected struct NegotiationResponse"},
  };
  contract_test::expect_reads<NegotiationResponse>(cases);

  // A missing history gives an empty list, while the table above shows that an explicit null is
  // refused. For an optional such as `reveal_id`, missing and null are both accepted.
  const auto without_history =
      contract_test::read_json<NegotiationResponse>("{" + head + R"(,"version":3})");
  ASSERT_TRUE(without_history.has_value());
  EXPECT_TRUE(without_history->offer_history.empty());
  EXPECT_FALSE(without_history->reveal_id.has_value());
}

// Of twelve members, the three empty optionals are dropped. The history is a plain list, so it is
// written as `[]` even when empty.
TEST(NegotiationResponse, MinimalResponseWritesNineMembers) {
  const NegotiationResponse response = open_negotiation();
  EXPECT_EQ(json::to_compact_text(response),
            R"({"negotiation_id":"neg_1","listing_id":"lst_1","buyer_agent_id":"ag_1",)"
            R"("status":"open","offer_currency":"EUR","latest_offer_amount":900.0,)"
            R"("offer_history":[],"version":1,"updated_at":"2026-03-01T10:00:00Z"})");
  EXPECT_EQ(contract_test::value_text(response),
            R"({"buyer_agent_id":"ag_1","latest_offer_amount":900.0,"listing_id":"lst_1",)"
            R"("negotiation_id":"neg_1","offer_currency":"EUR","offer_history":[],)"
            R"("status":"open","updated_at":"2026-03-01T10:00:00Z","version":1})");
  contract_test::expect_value_round_trip(response);
}

TEST(NegotiationResponse, FullResponseWritesEveryMemberInDeclarationOrder) {
  NegotiationResponse response = open_negotiation();
  response.status = NegotiationStatus::ContactRequested;
  response.reservation_lease_id = "lease_1";
  response.final_offer_amount = 950.0;
  response.reveal_id = "rev_1";
  response.offer_history = {offer_entry(), offer_entry()};
  response.offer_history[1].entry_type = HistoryEntryType::Accept;
  // The suffix is needed because the number is too large for a signed 64-bit type.
  response.version = 18446744073709551615u;
  const std::string accepted_entry =
      R"({"entry_id":"ent_1","entry_type":"accept","offer_currency":"EUR","offer_amount":900.0,)"
      R"("actor_subject":"user_1","actor_role":"buyer_negotiator","idempotency_key":"k1",)"
      R"("resulting_status":"open","created_at":"2026-03-01T10:00:00Z"})";
  EXPECT_EQ(json::to_compact_text(response),
            R"({"negotiation_id":"neg_1","listing_id":"lst_1","buyer_agent_id":"ag_1",)"
            R"("status":"contact_requested","offer_currency":"EUR","latest_offer_amount":900.0,)"
            R"("reservation_lease_id":"lease_1","final_offer_amount":950.0,"reveal_id":"rev_1",)"
            R"("offer_history":[)" +
                kEntryText + "," + accepted_entry +
                R"(],"version":18446744073709551615,"updated_at":"2026-03-01T10:00:00Z"})");
  // Parsing the second entry and writing it again sorts its keys, which gives the expected text
  // without a second hand-sorted copy. The entries keep their order in the array; only object keys
  // are sorted.
  EXPECT_EQ(contract_test::value_text(response),
            R"({"buyer_agent_id":"ag_1","final_offer_amount":950.0,"latest_offer_amount":900.0,)"
            R"("listing_id":"lst_1","negotiation_id":"neg_1","offer_currency":"EUR",)"
            R"("offer_history":[)" +
                kEntryValue + "," + json::to_compact(*json::parse(accepted_entry)) +
                R"(],"reservation_lease_id":"lease_1","reveal_id":"rev_1",)"
                R"("status":"contact_requested","updated_at":"2026-03-01T10:00:00Z",)"
                R"("version":18446744073709551615})");
  contract_test::expect_value_round_trip(response);
}

TEST(NegotiationResponse, NonFiniteAmounts) {
  NegotiationResponse response = open_negotiation();
  response.final_offer_amount = std::numeric_limits<double>::infinity();
  const std::string text = json::to_compact_text(response);
  // Null stands for a present but non-finite amount; an absent one would leave no such member to
  // find.
  EXPECT_NE(text.find(R"("final_offer_amount":null,)"), std::string::npos) << text;
  auto back = json::read<NegotiationResponse>(json::to_value(response));
  ASSERT_TRUE(back.has_value()) << back.error();
  EXPECT_FALSE(back->final_offer_amount.has_value());

  // A required amount written as null does not read back.
  response.latest_offer_amount = std::numeric_limits<double>::quiet_NaN();
  // The final amount is still infinite and also becomes null. Its key sorts first, but null is
  // allowed there, so the error comes from the latest amount.
  EXPECT_EQ(json::read<NegotiationResponse>(json::to_value(response)).error(),
            "invalid type: null, expected f64");
}

TEST(OfferHistory, Reads) {
  const ReadCase cases[] = {
      {"[]", ""},
      {"[" + kEntryValue + "]", ""},
      {R"([["e","reject","EUR",1,"s","r","k","closed","t"]])", ""},
      {R"({"entries":[]})", "invalid type: map, expected a sequence"},
      {"null", "invalid type: null, expected a sequence"},
      {R"(["entry"])", "invalid type: string \"entry\", expected struct NegotiationHistoryEntry"},
      {R"([{"entry_id":"e","entry_type":"offer","offer_currency":"EUR","offer_amount":1,)"
       R"("actor_subject":"s","actor_role":"r","idempotency_key":"k","resulting_status":"open",)"
       R"("extra":true}])",
       "missing field `created_at`"},
      {R"([{"entry_id":"e","entry_type":"offer","offer_currency":"EUR","offer_amount":null}])",
       "invalid type: null, expected f64"},
      {R"([{"entry_id":"e","entry_type":"bid"}])",
       "unknown variant `bid`, expected one of `offer`, `accept`, `reject`"},
      // A later faulty entry fails the whole list.
      {"[" + kEntryValue + R"(,{"entry_id":null}])", "invalid type: null, expected a string"},
      {R"([["e","reject","EUR",1,"s","r","k","closed"]])",
       "invalid length 8, expected struct NegotiationHistoryEntry with 9 elements"},
      {R"([["e","reject","EUR",1,"s","r","k","closed","t",0]])",
       "invalid length 10, expected fewer elements in array"},
  };
  // Reads through the history function directly, so the loop does its own comparison. An empty
  // expected error means that the list must read.
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.json);
    // The parse result is dereferenced at once, so the case texts must be valid JSON; their faults
    // lie in the shape or types of the data.
    const auto entries = contract::history_entries_from_json(*json::parse(c.json));
    if (c.error.empty()) {
      EXPECT_TRUE(entries.has_value()) << entries.error();
    } else {
      // Guards the call to error() below. A failure here leaves the whole test, so the remaining
      // cases don't run, and the trace names the text that caused it.
      ASSERT_FALSE(entries.has_value());
      EXPECT_EQ(entries.error(), c.error);
    }
  }
}

TEST(OfferHistory, ColumnValueRoundTrips) {
  EXPECT_EQ(json::to_compact(contract::negotiation_history_to_value({})), "[]");

  std::vector<NegotiationHistoryEntry> entries = {offer_entry(), offer_entry()};
  entries[1].entry_id = "ent_2";
  entries[1].entry_type = HistoryEntryType::Reject;
  // A negative amount goes through unchanged: reading checks the type, not the sign.
  entries[1].offer_amount = -0.5;
  entries[1].resulting_status = NegotiationStatus::Cancelled;
  const json::Value column = contract::negotiation_history_to_value(entries);
  // Compares only the opening bracket and the first entry, hence the extra one in the length. The
  // second entry is covered by the equality check on the list read back.
  EXPECT_EQ(json::to_compact(column).substr(0, kEntryValue.size() + 1), "[" + kEntryValue);
  const auto back = contract::history_entries_from_json(column);
  ASSERT_TRUE(back.has_value()) << back.error();
  EXPECT_EQ(*back, entries);
}

}  // namespace
