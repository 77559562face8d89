/*
 * Reads contract requests from JSON text and checks the exact error messages, then checks the
 * texts that a request is turned back into. A request may come as an object or as an array by
 * position, and both lead to the same value. The fingerprint is written from the value that was
 * read, not from the incoming text, so spacing, key order, escapes and unknown members leave no
 * trace in it. It keeps the members in declared order, while the value form sorts them by key; the
 * tests pin both orders.
 */
#include "contract/requests.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "contract/support/read_cases.hpp"
#include "json/record.hpp"

namespace {

using contract::AgentQueryRequest;
using contract::CreateListingRequest;
using contract::OpenNegotiationRequest;
using contract_test::ReadCase;

// JSON has no way to write NaN, so the tests that need it build their requests in code instead of
// reading them.
constexpr double kQuietNaN = std::numeric_limits<double>::quiet_NaN();

// Written so that a round trip shows: the amount is the integer 950, which comes back as 950.0,
// and the attributes have "b" before "a", which come back sorted. It is a std::string so that raw
// literals can be joined to it with +.
const std::string kListingWithAttributes =
    R"({"schema_version":"1","owner_id":"own_1","listing_type":"product","title":"Desk",)"
    R"("price":{"currency":"EUR","amount":950},)"
    R"("location":{"country_code":"DE","country_name":"Germany","city":"Berlin"},)"
    R"("description":"Oak","attributes":{"b":1,"a":[true]}})";

// Missing members are reported one at a time in declared order, so {} names idempotency_key and
// not listing. Names match by exact case: "Idempotency_Key" counts as unknown and the real member
// is still missing. An error inside the listing is passed on without a path. Arrays that are too
// short and too long get different messages; only the first names the struct and its length.
TEST(CreateListingRequest, Reads) {
  const ReadCase cases[] = {
      {R"({"idempotency_key":"","listing":)" + kListingWithAttributes + "}", ""},
      {R"(["k",)" + kListingWithAttributes + "]", ""},
      {R"({"idempotency_key":"k"})", "missing field `listing`"},
      {R"({"listing":)" + kListingWithAttributes + "}", "missing field `idempotency_key`"},
      {"{}", "missing field `idempotency_key`"},
      {R"({"Idempotency_Key":"k","listing":)" + kListingWithAttributes + "}",
       "missing field `idempotency_key`"},
      {R"({"idempotency_key":"k","listing":{"schema_version":"1","owner_id":"own_1",)"
       R"("listing_type":"product","price":["EUR",1],"location":["DE","Germany","Berlin"],)"
       R"("description":"Oak"}})",
       "missing field `title`"},
      {R"({"idempotency_key":"k","listing":null})",
       "invalid type: null, expected struct ListingPayload"},
      {R"(["k"])", "invalid length 1, expected struct CreateListingRequest with 2 elements"},
      {R"(["k",)" + kListingWithAttributes + ",1]",
       "invalid length 3, expected fewer elements in array"},
      {R"("k")", "invalid type: string \"k\", expected struct CreateListingRequest"},
  };
  contract_test::expect_reads<CreateListingRequest>(cases);
}

// A wrong type wins over a missing member: {"offer_amount":"950"} lacks four members, yet the
// message is about the string. Numbers in quotes are not converted, and null does not stand for an
// amount.
TEST(OpenNegotiationRequest, Reads) {
  const ReadCase cases[] = {
      {R"({"listing_id":"lst_1","buyer_agent_id":"ag_1","offer_currency":"EUR",)"
       R"("offer_amount":0,"idempotency_key":"k"})",
       ""},
      {R"(["lst_1","ag_1","EUR",-5,"k"])", ""},
      {R"({"listing_id":"lst_1","buyer_agent_id":"ag_1","offer_currency":"EUR",)"
       R"("idempotency_key":"k"})",
       "missing field `offer_amount`"},
      {R"({"listing_id":"lst_1","buyer_agent_id":"ag_1","offer_currency":"EUR",)"
       R"("offer_amount":null,"idempotency_key":"k"})",
       "invalid type: null, expected f64"},
      {R"({"offer_amount":"950"})", "invalid type: string \"950\", expected f64"},
      {R"({"buyer_agent_id":7,"offer_currency":"EUR"})",
       "invalid type: integer `7`, expected a string"},
      {R"({"Idempotency_Key":"k","listing_id":"lst_1","buyer_agent_id":"ag_1",)"
       R"("offer_currency":"EUR","offer_amount":1})",
       "missing field `idempotency_key`"},
      {R"(["lst_1","ag_1","EUR",1])",
       "invalid length 4, expected struct OpenNegotiationRequest with 5 elements"},
      {R"(["lst_1","ag_1","EUR",1,"k",null])",
       "invalid length 6, expected fewer elements in array"},
      {"true", "invalid type: boolean `true`, expected struct OpenNegotiationRequest"},
  };
  contract_test::expect_reads<OpenNegotiationRequest>(cases);
}

// A null is refused for query, which is required. The array form may stop after query, but [] is
// refused, and its message still asks for 2 elements although one is enough.
TEST(AgentQueryRequest, Reads) {
  const ReadCase cases[] = {
      {R"({"query":"cheap laptops"})", ""},
      {R"({"query":"q","conversation_id":null})", ""},
      {R"(["q"])", ""},
      {R"(["q","conv_1"])", ""},
      {R"({"query":null})", "invalid type: null, expected a string"},
      {R"({"conversation_id":"c"})", "missing field `query`"},
      {R"({"query":"q","conversation_id":5})", "invalid type: integer `5`, expected a string"},
      {"[]", "invalid length 0, expected struct AgentQueryRequest with 2 elements"},
      {R"(["a","b","c"])", "invalid length 3, expected fewer elements in array"},
  };
  contract_test::expect_reads<AgentQueryRequest>(cases);

  // Looks at the value itself: the position left out at the end of the array becomes an absent
  // conversation_id.
  const auto read = contract_test::read_json<AgentQueryRequest>(R"(["q"])");
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(*read, (AgentQueryRequest{"q", std::nullopt}));
}

// Reads the text as a T and returns the fingerprint of the result. It uses EXPECT because ASSERT
// can only be used in functions that return void, so the code below also runs after a failed read.
template <class T>
std::string fingerprint_of(const std::string& text) {
  const auto request = contract_test::read_json<T>(text);
  // The streamed error() is evaluated only when the expectation fails, so it is not called on a
  // request that was read.
  EXPECT_TRUE(request.has_value()) << request.error();
  return request ? contract::fingerprint_text(*request) : std::string();
}

TEST(Fingerprint, OpenNegotiationIsTheRequestAsRead) {
  const std::string first =
      R"({"listing_id":"lst_1","buyer_agent_id":"ag_1","offer_currency":"EUR",)"
      R"("offer_amount":950,"idempotency_key":"k1"})";
  const std::string fingerprint = fingerprint_of<OpenNegotiationRequest>(first);
  // Members come in declared order, with listing_id first, and the amount is a double, so 950 is
  // written as 950.0.
  EXPECT_EQ(fingerprint, R"({"listing_id":"lst_1","buyer_agent_id":"ag_1","offer_currency":"EUR",)"
                         R"("offer_amount":950.0,"idempotency_key":"k1"})");

  const std::string same[] = {
      R"({ "idempotency_key" : "k1", "offer_amount": 950.0, "offer_currency": "\u0045UR",)"
      R"( "buyer_agent_id": "ag_1", "listing_id": "lst_1", "note": {"x": 1} })",
      R"(["lst_1","ag_1","EUR",9.5e2,"k1"])",
  };
  for (const std::string& text : same) {
    SCOPED_TRACE(text);
    EXPECT_EQ(fingerprint_of<OpenNegotiationRequest>(text), fingerprint);
  }
  // Each text changes one member. The idempotency key is part of the fingerprint, and the case of
  // the currency is kept, so "eur" differs from "EUR".
  const std::string different[] = {
      R"(["lst_1","ag_1","EUR",951,"k1"])",
      R"(["lst_1","ag_1","EUR",950,"k2"])",
      R"(["lst_1","ag_1","eur",950,"k1"])",
  };
  for (const std::string& text : different) {
    SCOPED_TRACE(text);
    EXPECT_NE(fingerprint_of<OpenNegotiationRequest>(text), fingerprint);
  }
}

TEST(Fingerprint, CreateListingIsTheRequestAsRead) {
  const std::string fingerprint = fingerprint_of<CreateListingRequest>(
      R"({"idempotency_key":"k","listing":)" + kListingWithAttributes + "}");
  // quantity is written as null although it was not given, while other absent members such as sku
  // are left out. The keys inside attributes are sorted.
  EXPECT_EQ(fingerprint,
            R"({"idempotency_key":"k","listing":{"schema_version":"1","owner_id":"own_1",)"
            R"("listing_type":"product","title":"Desk","price":{"currency":"EUR","amount":950.0},)"
            R"("location":{"country_code":"DE","country_name":"Germany","city":"Berlin"},)"
            R"("description":"Oak","attributes":{"a":[true],"b":1},"quantity":null}})");

  // Gives the same listing with an explicit null for sku and quantity, an empty picture list, an
  // unknown member, the location as an array and the listing type as a map with one key. None of
  // this may reach the fingerprint.
  const std::string reordered_listing =
      R"({"description":"Oak","attributes":{"a":[true],"b":1},"title":"Desk","sku":null,)"
      R"("quantity":null,"picture_urls":[],"extra":"x","price":{"amount":950.0,"currency":"EUR"},)"
      R"("location":["DE","Germany","Berlin",null],"listing_type":{"product":null},)"
      R"("owner_id":"own_1","schema_version":"1"})";
  EXPECT_EQ(fingerprint_of<CreateListingRequest>(R"({"listing":)" + reordered_listing +
                                                 R"(,"idempotency_key":"k","other":1})"),
            fingerprint);

  std::string other_title = kListingWithAttributes;
  // Relies on "Desk" being in the text, since replace throws if find returns npos. The first match
  // is the title.
  other_title.replace(other_title.find("Desk"), 4, "Dusk");
  EXPECT_NE(fingerprint_of<CreateListingRequest>(R"({"idempotency_key":"k","listing":)" +
                                                 other_title + "}"),
            fingerprint);
}

TEST(Fingerprint, EscapesTextsAndWritesNonFiniteAmountsAsNull) {
  const OpenNegotiationRequest request{"lst_\"1\"", "ag\\1", "EUR", kQuietNaN, "k\t\x01"};
  EXPECT_EQ(contract::fingerprint_text(request),
            R"({"listing_id":"lst_\"1\"","buyer_agent_id":"ag\\1","offer_currency":"EUR",)"
            R"("offer_amount":null,"idempotency_key":"k\t\u0001"})");
}

// The value form sorts by key, so buyer_agent_id comes before listing_id, the reverse of the
// fingerprint.
TEST(RequestValues, ListTheirMembersInKeyOrder) {
  const OpenNegotiationRequest open{"lst_1", "ag_1", "EUR", 950.0, "k1"};
  EXPECT_EQ(contract_test::value_text(open),
            R"({"buyer_agent_id":"ag_1","idempotency_key":"k1","listing_id":"lst_1",)"
            R"("offer_amount":950.0,"offer_currency":"EUR"})");
  contract_test::expect_value_round_trip(open);

  EXPECT_EQ(contract_test::value_text(contract::SubmitOfferRequest{"EUR", 10.5, "k2"}),
            R"({"idempotency_key":"k2","offer_amount":10.5,"offer_currency":"EUR"})");
  EXPECT_EQ(contract_test::value_text(contract::SubmitOfferRequest{"EUR", kQuietNaN, "k2"}),
            R"({"idempotency_key":"k2","offer_amount":null,"offer_currency":"EUR"})");
  EXPECT_EQ(contract_test::value_text(contract::ContactRevealRequest{"k3"}),
            R"({"idempotency_key":"k3"})");

  const auto create = contract_test::read_json<CreateListingRequest>(
      R"({"idempotency_key":"k","listing":)" + kListingWithAttributes + "}");
  ASSERT_TRUE(create.has_value());
  // The expected text takes the listing from its own value form, so only the outer object is
  // pinned here.
  EXPECT_EQ(
      contract_test::value_text(*create),
      R"({"idempotency_key":"k","listing":)" + contract_test::value_text(create->listing) + "}");
  contract_test::expect_value_round_trip(*create);

  const AgentQueryRequest query{"q", "conv_1"};
  // This writer keeps the declared order; sorted keys would put conversation_id first.
  EXPECT_EQ(json::to_compact_text(query), R"({"query":"q","conversation_id":"conv_1"})");
  contract_test::expect_value_round_trip(query);
}

TEST(ValueFromStr, CopiesTheTextUnchanged) {
  // The spaces at both ends and the quote show that the text is neither trimmed nor parsed as
  // JSON.
  EXPECT_EQ(contract::value_from_str(" a\"b "), json::Value(" a\"b "));
  EXPECT_EQ(contract::value_from_str(""), json::Value(""));
}

}  // namespace
