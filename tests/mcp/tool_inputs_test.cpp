// The sidecar's own tool inputs: reading them from call arguments, their fingerprints and their
// published input schemas.

#include "mcp/tool_inputs.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "contract/schema/published_schema.hpp"
#include "json/checked_text.hpp"
#include "json/parse.hpp"
#include "json/record_scan.hpp"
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

// The text of test arguments, which are JSON.
json::CheckedText checked(std::string_view text) {
  // The result of the check is unwrapped without a test, so callers must pass text that check
  // accepts.
  return json::CheckedText::check(std::string(text)).value();
}

// Reads the arguments as a call does, from their text, and checks that the value reader agrees.
template <class T>
std::expected<T, std::string> read_arguments(std::string_view text) {
  // The text is parsed first because the value reader needs an object to consume. Anything else is
  // a mistake in the test data, so it is recorded as a test failure and neither reader runs.
  auto value = json::parse(text);
  if (!value || !value->is_object()) {
    ADD_FAILURE() << "test arguments are no JSON object: " << text;
    return std::unexpected("bad test input");
  }
  std::expected<T, std::string> read = mcp::deserialize_from_json_text<T>(checked(text));
  // The object is moved out of the parsed value, which must not be used after this. The text
  // reader above works from the original text and does not depend on it.
  const std::expected<T, std::string> from_value =
      mcp::deserialize_from_json_map<T>(std::move(value->as_object()));
  // Two results are equal when both hold equal inputs or both hold the same message, so this also
  // catches one reader accepting what the other refuses.
  EXPECT_TRUE(read == from_value) << "the text and value readers differ on " << text;
  // Equal values can still differ in text: -0.0 and 0.0.
  if (read && from_value) {
    EXPECT_EQ(json::to_compact_text(*read), json::to_compact_text(*from_value));
  }
  // The caller gets the text reader's result; a disagreement has already been recorded as a
  // failure by then.
  return read;
}

// The arguments must form a JSON object even though the read is to fail, since read_arguments
// rejects other text as bad test data. The message is compared whole.
struct ReadFailure {
  std::string_view arguments;
  std::string_view message;
};

// Runs each row through both readers by way of read_arguments, so a row pins the message of the
// two at once. A wrong row is recorded and the loop goes on to the next.
template <class T>
void expect_failures(const std::vector<ReadFailure>& cases) {
  for (const ReadFailure& c : cases) {
    SCOPED_TRACE(c.arguments);
    const auto read = read_arguments<T>(c.arguments);
    // error() may be called only on a failed read, so an unexpected success is reported on its own
    // branch.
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
  // A null member counts as present with the wrong type, not as missing. Names are matched by
  // case, so "Listing_id" is an unknown key and listing_id is still missing.
  expect_failures<GetListingInput>({
      {"{}", "missing field `listing_id`"},
      {R"({"listing_id":null})", "invalid type: null, expected a string"},
      {R"({"Listing_id":"lst_1"})", "missing field `listing_id`"},
      {R"({"listing_id":["lst_1"]})", "invalid type: sequence, expected a string"},
  });
  // Missing members are named in the order negotiation_id, offer_currency, offer_amount,
  // idempotency_key. A type fault comes before them: a lone "offer_amount":"12" is refused for its
  // type although negotiation_id is absent. In the last row negotiation_id sorts before
  // offer_amount, so the 3 is reported and not the true that is written first.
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
  // Both members are wrong in the first row, and idempotency_key sorts first, so the message names
  // the 2 and not the 1.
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
  // Reading checks only presence and type: an empty id is accepted, and an unknown key is skipped
  // together with its nested value.
  EXPECT_EQ(read_arguments<GetListingInput>(R"({"listing_id":"","extra":[1,{"a":null}]})"),
            GetListingInput{""});
  // Spaces, lower case and a negative amount survive the read unchanged. In the expected value the
  // inner braces fill currency, amount and key, and negotiation_id follows them.
  EXPECT_EQ(read_arguments<SubmitOfferInput>(
                R"({"idempotency_key":" k ","negotiation_id":"neg_1","offer_amount":-0.5,)"
                R"("offer_currency":"eur"})"),
            (SubmitOfferInput{{"eur", -0.5, " k "}, "neg_1"}));
  // An amount written without a fraction must still be read as a double, here 12 as 12.0.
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

// The common arguments are read from their text without a value tree; anything else (a repeated
// member, an escape, a fault) is left to the value reader, which the text reader must then match.
TEST(ToolInputs, PlainArgumentsAreReadWithoutAValueTree) {
  struct Case {
    std::string arguments;
    bool scanned;
  };
  // The text in before must end with a comma, since the listing member follows it directly.
  const auto arguments = [](std::string_view before, std::string_view listing = kListing) {
    return "{" + std::string(before) + std::string(listing) + "}";
  };
  // Replaces the first match of from in the listing. That text must occur there, because replace
  // throws std::out_of_range when find returns npos.
  const auto arguments_with = [&](std::string_view from, std::string_view to) {
    std::string listing(kListing);
    listing.replace(listing.find(from), from.size(), to);
    return arguments(R"("idempotency_key":"k",)", listing);
  };
  const std::string plain = arguments(R"("idempotency_key":"k",)");
  // The quantity rows sit on either side of the unsigned 32-bit limit: 4294967295 is scanned and
  // 4294967296 is not. The bedrooms row uses the lowest signed 32-bit number. An escape stops the
  // scan in the idempotency key, but not inside the unknown member x or the listing's attributes.
  const Case cases[] = {
      {plain, true},
      {" {\n \"idempotency_key\" : \"k\" ,\t" + std::string(kListing) + " } ", true},
      {arguments(R"("x":{"\"":[true,null,-1e5]},"idempotency_key":"k",)"), true},
      {arguments(R"("idempotency_key":"j","idempotency_key":"k",)"), false},  // repeated
      {arguments(R"("idempotency_key":"\u006b",)"), false},                   // an escape
      {arguments(R"("idempotency_key":7,)"), false},                          // a fault
      {arguments_with("product", "gadget"), false},
      {arguments_with(R"("quantity":3)", R"("quantity":4294967295)"), true},
      {arguments_with(R"("quantity":3)", R"("quantity":4294967296)"), false},
      {arguments_with(R"("quantity":3)", R"("quantity":-0)"), false},
      {arguments_with(R"("quantity":3)", R"("quantity":3,"bedrooms":-2147483648)"), true},
      {arguments_with(R"("hourly_rate":12)", R"("hourly_rate":-0.0)"), true},
      {R"({"listing":null,"idempotency_key":"k"})", false},
      {R"({"idempotency_key":"k"})", false},
      {"{}", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    EXPECT_EQ(json::scan_record<contract::CreateListingRequest>(checked(c.arguments)).has_value(),
              c.scanned);
    // The result is dropped because some rows are valid and others are not. What counts here is
    // the comparison of the two readers inside read_arguments.
    static_cast<void>(read_arguments<contract::CreateListingRequest>(c.arguments));
  }
  const auto read = read_arguments<contract::CreateListingRequest>(plain);
  ASSERT_TRUE(read.has_value()) << read.error();
  // The attributes were written with z before a, so this shows that they are kept whole, nested
  // values included, and written back in key order.
  EXPECT_EQ(json::to_compact_text(read->listing.attributes), R"({"a":2,"z":[1,{"y":"\""}]})");

  // The amount goes in without added quotes, so a caller can pass a number such as 12 or, by
  // including quotes, the string "12".
  const auto offer = [](std::string_view id, std::string_view amount) {
    return R"({"negotiation_id":")" + std::string(id) +
           R"(","offer_currency":"EUR","offer_amount":)" + std::string(amount) +
           R"(,"idempotency_key":"k"})";
  };
  // 1e-400 is smaller than the smallest positive double but is still scanned, and read_arguments
  // then checks that both readers turn it into the same value. Characters outside ASCII do not
  // stop the scan, while an amount given as a string does.
  const Case offers[] = {
      {offer("n", "12"), true}, {offer("n", "-1.5e300"), true}, {offer("n", "1e-400"), true},
      {offer("€", "0"), true},  {offer("n", R"("12")"), false},
  };
  for (const Case& c : offers) {
    SCOPED_TRACE(c.arguments);
    EXPECT_EQ(json::scan_record<SubmitOfferInput>(checked(c.arguments)).has_value(), c.scanned);
    static_cast<void>(read_arguments<SubmitOfferInput>(c.arguments));
  }
}

TEST(FingerprintText, ListsTheMembersInDeclarationOrder) {
  struct Case {
    SubmitOfferInput input;
    std::string_view fingerprint;
  };
  // The initializers give negotiation_id last, yet the text must start with it. Amounts keep a
  // mark of being doubles: 12 becomes 12.0, negative zero keeps its sign, and 0.0000015 becomes
  // 1.5e-6. Control characters and quotes are escaped, while the euro sign stays as it is.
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
  // 1.2e1 is 12.0, and the members come in another order than above, so neither the spelling of
  // the number nor the order of the arguments may reach the fingerprint.
  const auto as_double = read_arguments<SubmitOfferInput>(
      R"({"offer_currency":"EUR","offer_amount":1.2e1,"negotiation_id":"n","idempotency_key":"k"})");
  // Both reads must have succeeded before they are dereferenced below.
  ASSERT_TRUE(as_integer.has_value() && as_double.has_value());
  EXPECT_EQ(mcp::fingerprint_text(*as_integer), mcp::fingerprint_text(*as_double));
}

TEST(FingerprintText, TheTwoMemberInputsShareOneForm) {
  // The text does not say which input type it came from: accepting and rejecting neg_1 with key k
  // give the same fingerprint. Code that has to tell these operations apart needs something
  // besides this text.
  constexpr std::string_view kExpected = R"({"negotiation_id":"neg_1","idempotency_key":"k"})";
  EXPECT_EQ(mcp::fingerprint_text(AcceptNegotiationInput{"neg_1", "k"}), kExpected);
  EXPECT_EQ(mcp::fingerprint_text(RejectNegotiationInput{"neg_1", "k"}), kExpected);
  EXPECT_EQ(mcp::fingerprint_text(RequestContactRevealInput{{"k"}, "neg_1"}), kExpected);
}

// Gives the schema of one input type as compact text, the form in which the documents are
// compared. The result of published_schema is dereferenced unchecked, so T must be a type that has
// a schema.
template <class T>
std::string published_text() {
  return json::to_compact(*contract::schema::published_schema<T>());
}

// An opening fragment, not a full document: it ends with a comma, and document() adds the rest.
constexpr std::string_view kSchema = R"({"$schema":"http://json-schema.org/draft-07/schema#",)";
// The body shared by the three inputs that hold just a negotiation id and a key. Its required list
// is in alphabetical order, unlike the fingerprint, which puts negotiation_id first.
constexpr std::string_view kTwoMembers =
    R"("properties":{"idempotency_key":{"type":"string"},"negotiation_id":{"type":"string"}},)"
    R"("required":["idempotency_key","negotiation_id"],)";

// Joins the fragments in the key order $schema, properties, required, title, type. The body must
// end with a comma because the title follows at once. The order matters, as the test compares text
// and not parsed values.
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
  // The title must match the type's name in each row, since it becomes part of the expected
  // document. The offer amount is the one member with a format, double, next to its type.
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
    // The parsed value is dereferenced next, so a failed parse ends the whole test here instead of
    // moving on to the next row.
    ASSERT_TRUE(parsed.has_value());
    // Comparing with an empty list, rather than testing for emptiness, makes a failure print the
    // problems found.
    EXPECT_EQ(schema_test::Draft07Structure::problems(*parsed), std::vector<std::string>{});
  }
}

}  // namespace
