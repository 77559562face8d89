// The sidecar's own tool inputs: reading them from call arguments, their fingerprints and their
// published input schemas.

#include "mcp/tool_inputs.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "contract/schema/published_schema.hpp"
#include "json/parse.hpp"
#include "json/write.hpp"
#include "support/draft07_structure.hpp"

namespace {

using mcp::AcceptNegotiationInput;
using mcp::ApproveContactRevealInput;
using mcp::GetListingInput;
using mcp::GetNegotiationStatusInput;
using mcp::RejectNegotiationInput;
using mcp::RequestContactRevealInput;
using mcp::SubmitOfferInput;

// Reads the arguments as a call does, from their text.
template <class T>
std::expected<T, std::string> read_arguments(std::string_view text) {
  return mcp::deserialize_from_json_text<T>(text);
}

struct ReadFailure {
  std::string_view arguments;
  std::string_view message;
};

template <class T>
void expect_failures(const std::vector<ReadFailure>& cases) {
  for (const ReadFailure& c : cases) {
    SCOPED_TRACE(c.arguments);
    const auto read = read_arguments<T>(c.arguments);
    if (read.has_value()) {
      ADD_FAILURE() << "read succeeded, expected: " << c.message;
    } else {
      EXPECT_EQ(read.error(), c.message);
    }
  }
}

// Type faults come while the members are walked in key order; a missing member is reported
// only after the walk, the first in declaration order.
TEST(ToolInputs, RefuseWithTheReadersMessage) {
  expect_failures<GetListingInput>({
      {"{}", "missing field `listing_id`"},
      {R"({"listing_id":null})", "invalid type: null, expected a string"},
      {R"({"Listing_id":"lst_1"})", "missing field `listing_id`"},
      {R"({"listing_id":["lst_1"]})", "invalid type: sequence, expected a string"},
  });
  expect_failures<SubmitOfferInput>({
      {"{}", "missing field `negotiation_id`"},
      {R"({"negotiation_id":"neg_1"})", "missing field `offer_currency`"},
      {R"({"negotiation_id":"neg_1","offer_currency":"EUR","idempotency_key":"k"})",
       "missing field `offer_amount`"},
      {R"({"negotiation_id":"neg_1","offer_currency":"EUR","offer_amount":5})",
       "missing field `idempotency_key`"},
      {R"({"offer_amount":"12"})", R"(invalid type: string "12", expected f64)"},
      {R"({"offer_amount":true,"negotiation_id":3})",
       "invalid type: integer `3`, expected a string"},
  });
  expect_failures<AcceptNegotiationInput>({
      {R"({"negotiation_id":1,"idempotency_key":2})",
       "invalid type: integer `2`, expected a string"},
      {R"({"negotiation_id":7})", "invalid type: integer `7`, expected a string"},
      {R"({"negotiation_id":"neg_1"})", "missing field `idempotency_key`"},
  });
  expect_failures<RejectNegotiationInput>({{"{}", "missing field `negotiation_id`"}});
  expect_failures<RequestContactRevealInput>({{R"({"negotiation_id":"neg_1","idempotency_key":{}})",
                                               "invalid type: map, expected a string"}});
  expect_failures<GetNegotiationStatusInput>({{"{}", "missing field `negotiation_id`"}});
  expect_failures<ApproveContactRevealInput>({
      {"{}", "missing field `reveal_id`"},
      {R"({"reveal_id":true})", "invalid type: boolean `true`, expected a string"},
  });
}

TEST(ToolInputs, TakeAnyTextAndNumberAndSkipUnknownKeys) {
  EXPECT_EQ(read_arguments<GetListingInput>(R"({"listing_id":"","extra":[1,{"a":null}]})"),
            GetListingInput{""});
  EXPECT_EQ(read_arguments<SubmitOfferInput>(
                R"({"idempotency_key":" k ","negotiation_id":"neg_1","offer_amount":-0.5,)"
                R"("offer_currency":"eur"})"),
            (SubmitOfferInput{{"eur", -0.5, " k "}, "neg_1"}));
  const auto integer = read_arguments<SubmitOfferInput>(
      R"({"idempotency_key":"k","negotiation_id":"n","offer_amount":12,"offer_currency":"EUR"})");
  ASSERT_TRUE(integer.has_value()) << integer.error();
  EXPECT_EQ(integer->offer_amount, 12.0);
}

// The listing member of create_listing arguments.
constexpr std::string_view kListing =
    R"("listing":{"schema_version":"1.0","owner_id":"acct-1","listing_type":"product",)"
    R"("category":"laptop","title":"ThinkPad X1","condition":"used",)"
    R"("price":{"currency":"USD","amount":899.5},"picture_urls":["a","b"],"quantity":3,)"
    R"("description":"d","hourly_rate":12,"attributes":{"z":[1,{"y":"\""}],"a":2},)"
    R"("location":{"country_code":"US","country_name":"United States","city":"New York"}})";

TEST(ToolInputs, ReadCreateListingAndOfferArguments) {
  const std::string plain = R"({"idempotency_key":"k",)" + std::string(kListing) + "}";
  const auto read = read_arguments<contract::CreateListingRequest>(plain);
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(json::to_compact_text(read->listing.attributes), R"({"a":2,"z":[1,{"y":"\""}]})");
  const auto spaced = read_arguments<contract::CreateListingRequest>(
      " {\n \"idempotency_key\" : \"k\" ,\t" + std::string(kListing) + " } ");
  EXPECT_TRUE(spaced == read);

  struct Offer {
    std::string_view currency;
    std::string_view amount_text;
    double amount;
  };
  constexpr Offer offers[] = {
      {"EUR", "12", 12.0}, {"EUR", "-1.5e300", -1.5e300}, {"EUR", "1e-400", 0.0}, {"€", "0", 0.0}};
  for (const Offer& o : offers) {
    const std::string arguments = R"({"negotiation_id":"n","offer_currency":")" +
                                  std::string(o.currency) + R"(","offer_amount":)" +
                                  std::string(o.amount_text) + R"(,"idempotency_key":"k"})";
    SCOPED_TRACE(arguments);
    EXPECT_EQ(read_arguments<SubmitOfferInput>(arguments),
              (SubmitOfferInput{{std::string(o.currency), o.amount, "k"}, "n"}));
  }
}

TEST(FingerprintText, ListsTheMembersInDeclarationOrder) {
  struct Case {
    SubmitOfferInput input;
    std::string_view fingerprint;
  };
  const Case cases[] = {
      {{{"EUR", 12, "k1"}, "neg_1"},
       R"({"negotiation_id":"neg_1","offer_currency":"EUR","offer_amount":12.0,)"
       R"("idempotency_key":"k1"})"},
      {{{"EUR", -0.0, "k\n\x01"}, "neg_\"q\"\\"},
       R"({"negotiation_id":"neg_\"q\"\\","offer_currency":"EUR","offer_amount":-0.0,)"
       R"("idempotency_key":"k\n\u0001"})"},
      {{{"€", 1e16, "k"}, "n"},
       R"({"negotiation_id":"n","offer_currency":"€","offer_amount":1e16,"idempotency_key":"k"})"},
      {{{"EUR", 0.0000015, "k"}, "n"},
       R"({"negotiation_id":"n","offer_currency":"EUR","offer_amount":1.5e-6,)"
       R"("idempotency_key":"k"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fingerprint);
    EXPECT_EQ(mcp::fingerprint_text(c.input), c.fingerprint);
  }
}

// Arguments holding 12 and 12.0 are the same request.
TEST(FingerprintText, IsTheSameForEqualAmountsWrittenDifferently) {
  const auto as_integer = read_arguments<SubmitOfferInput>(
      R"({"idempotency_key":"k","negotiation_id":"n","offer_amount":12,"offer_currency":"EUR"})");
  const auto as_double = read_arguments<SubmitOfferInput>(
      R"({"offer_currency":"EUR","offer_amount":1.2e1,"negotiation_id":"n","idempotency_key":"k"})");
  ASSERT_TRUE(as_integer.has_value() && as_double.has_value());
  EXPECT_EQ(mcp::fingerprint_text(*as_integer), mcp::fingerprint_text(*as_double));
}

TEST(FingerprintText, TheTwoMemberInputsShareOneForm) {
  constexpr std::string_view kExpected = R"({"negotiation_id":"neg_1","idempotency_key":"k"})";
  EXPECT_EQ(mcp::fingerprint_text(AcceptNegotiationInput{"neg_1", "k"}), kExpected);
  EXPECT_EQ(mcp::fingerprint_text(RejectNegotiationInput{"neg_1", "k"}), kExpected);
  EXPECT_EQ(mcp::fingerprint_text(RequestContactRevealInput{{"k"}, "neg_1"}), kExpected);
}

template <class T>
std::string published_text() {
  return json::to_compact(*contract::schema::published_schema<T>());
}

constexpr std::string_view kSchema = R"({"$schema":"http://json-schema.org/draft-07/schema#",)";
constexpr std::string_view kTwoMembers =
    R"("properties":{"idempotency_key":{"type":"string"},"negotiation_id":{"type":"string"}},)"
    R"("required":["idempotency_key","negotiation_id"],)";

std::string document(std::string_view body, std::string_view title) {
  return std::string(kSchema) + std::string(body) + R"("title":")" + std::string(title) +
         R"(","type":"object"})";
}

TEST(ToolInputSchemas, AreThePublishedDocuments) {
  struct Case {
    std::string_view title;
    std::string published;
    std::string_view body;
  };
  const Case cases[] = {
      {"GetListingInput", published_text<GetListingInput>(),
       R"("properties":{"listing_id":{"type":"string"}},"required":["listing_id"],)"},
      {"SubmitOfferInput", published_text<SubmitOfferInput>(),
       R"("properties":{"idempotency_key":{"type":"string"},"negotiation_id":{"type":"string"},)"
       R"("offer_amount":{"format":"double","type":"number"},)"
       R"("offer_currency":{"type":"string"}},)"
       R"("required":["idempotency_key","negotiation_id","offer_amount","offer_currency"],)"},
      {"GetNegotiationStatusInput", published_text<GetNegotiationStatusInput>(),
       R"("properties":{"negotiation_id":{"type":"string"}},"required":["negotiation_id"],)"},
      {"ApproveContactRevealInput", published_text<ApproveContactRevealInput>(),
       R"("properties":{"reveal_id":{"type":"string"}},"required":["reveal_id"],)"},
      {"AcceptNegotiationInput", published_text<AcceptNegotiationInput>(), kTwoMembers},
      {"RejectNegotiationInput", published_text<RejectNegotiationInput>(), kTwoMembers},
      {"RequestContactRevealInput", published_text<RequestContactRevealInput>(), kTwoMembers},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    EXPECT_EQ(c.published, document(c.body, c.title));
    auto parsed = json::parse(c.published);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(schema_test::Draft07Structure::problems(*parsed), std::vector<std::string>{});
  }
}

}  // namespace
