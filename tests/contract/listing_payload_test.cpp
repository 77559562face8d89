/*
 * Checks reading and writing of a listing payload, the record with 29 members of which seven are
 * required. Inputs are put together from a shared text of required members, either as an object or
 * as an array by position. The tests go from read errors through a minimal and a full payload to
 * the free-form attributes and the writer that embeds a payload in another object. Written results
 * are compared in two forms, compact text in declaration order and the value form with sorted
 * keys.
 */
#include "contract/listing_payload.hpp"

#include <gtest/gtest.h>

#include <string>

#include "contract/support/read_cases.hpp"
#include "json/record.hpp"

namespace {

using contract::ListingPayload;
using contract_test::ReadCase;

// The seven required members, as object members.
const std::string kRequired =
    R"("schema_version":"1","owner_id":"own_1","listing_type":"product","title":"Desk",)"
    R"("price":{"currency":"EUR","amount":950},)"
    R"("location":{"country_code":"DE","country_name":"Germany","city":"Berlin"},)"
    R"("description":"Oak")";

// The comma is added unconditionally, so extra must hold at least one member, or the result is not
// valid JSON.
std::string with(const std::string& extra) { return "{" + kRequired + "," + extra + "}"; }

// The ten leading positions, up to the last required one.
const std::string kPositional =
    R"("1","own_1","product",null,"Desk",null,["EUR",950],["DE","Germany","Berlin"],[],"Oak")";

// A comma comes before each null, so the text can be put directly behind kPositional. With its ten
// elements, nulls(19) fills the 29 positions exactly and nulls(20) gives 30, one too many.
std::string nulls(int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += ",null";
  return text;
}

// The array cases trace as follows. Three elements leave position 3, the optional category, absent
// and stop at the title, position 4. Five elements skip the condition and stop at the price,
// position 6. Eight elements skip the pictures and stop at the description, position 9.
TEST(ListingPayload, Reads) {
  const std::string category_list =
      "one of `laptop`, `phone`, `tablet`, `desktop`, `monitor`, `accessory`, `camera`, "
      "`audio`, `gaming`, `appliance`, `furniture`, `vehicle_part`, `other`";
  // The number cases sit on the type limits: 4294967295 is the largest u32 and 4294967296 is one
  // beyond it, and 2147483648 is one beyond the largest i32. An integer is accepted where a
  // floating point number is expected, as in hourly_rate 40, but 2.0 is refused for a u32. A null
  // is accepted for attributes but not for picture_urls, which must be a sequence when present.
  const ReadCase cases[] = {
      {"{" + kRequired + "}", ""},
      {with(R"("quantity":0,"bedrooms":-1,"hourly_rate":40,"category":null,"unknown":[1])"), ""},
      {with(R"("quantity":4294967295,"attributes":null,"sku":null,"shipping_info":null)"), ""},
      {"{}", "missing field `schema_version`"},
      {R"({"schema_version":"1","owner_id":"own_1"})", "missing field `listing_type`"},
      // A faulty present member wins over a missing one, and the first key in byte order wins.
      {R"({"schema_version":"1","owner_id":5,"listing_type":"product"})",
       "invalid type: integer `5`, expected a string"},
      {R"({"title":6,"owner_id":5})", "invalid type: integer `5`, expected a string"},
      {R"({"Title":"Desk","schema_version":"1","owner_id":"own_1","listing_type":"product",)"
       R"("price":["EUR",1],"location":["DE","Germany","Berlin"],"description":"Oak"})",
       "missing field `title`"},
      {with(R"("picture_urls":null)"), "invalid type: null, expected a sequence"},
      {with(R"("picture_urls":["a",2])"), "invalid type: integer `2`, expected a string"},
      {with(R"("quantity":4294967296)"), "invalid value: integer `4294967296`, expected u32"},
      {with(R"("quantity":-1)"), "invalid value: integer `-1`, expected u32"},
      {with(R"("quantity":2.0)"), "invalid type: floating point `2.0`, expected u32"},
      {with(R"("bedrooms":2147483648)"), "invalid value: integer `2147483648`, expected i32"},
      {with(R"("area_sqm":"big")"), "invalid type: string \"big\", expected f64"},
      {with(R"("category":"Laptop")"), "unknown variant `Laptop`, expected " + category_list},
      {with(R"("service_type":"remote")"),
       "unknown variant `remote`, expected `local` or `online`"},
      {with(R"("qualifications":{})"), "invalid type: map, expected a sequence"},
      {R"({"schema_version":"1","owner_id":"own_1","listing_type":null})",
       "invalid type: null, expected string or map"},
      {R"({"schema_version":"1","owner_id":"own_1","listing_type":"product","title":"Desk",)"
       R"("price":{"currency":"EUR"}})",
       "missing field `amount`"},
      {R"("listing")", "invalid type: string \"listing\", expected struct ListingPayload"},
      {"1", "invalid type: integer `1`, expected struct ListingPayload"},
      {"true", "invalid type: boolean `true`, expected struct ListingPayload"},
      {"null", "invalid type: null, expected struct ListingPayload"},
      // Positional form: the length named is the position of the first missing required member.
      {R"(["1","own_1","product"])",
       "invalid length 4, expected struct ListingPayload with 29 elements"},
      {R"(["1","own_1","product",null,"Desk"])",
       "invalid length 6, expected struct ListingPayload with 29 elements"},
      {R"(["1","own_1","product",null,"Desk",null,["EUR",1],["DE","Germany","Berlin"]])",
       "invalid length 9, expected struct ListingPayload with 29 elements"},
      {"[" + kPositional + "]", ""},
      {"[" + kPositional + nulls(19) + "]", ""},
      {"[" + kPositional + nulls(20) + "]", "invalid length 30, expected fewer elements in array"},
  };
  contract_test::expect_reads<ListingPayload>(cases);
}

TEST(ListingPayload, MinimalPayloadWritesQuantityAsNullAndLeavesOutTheRest) {
  // Quantity is the exception among the optional members: it is written as null when unset, while
  // the others are left out. The amount was read as the integer 950 and is written as 950.0,
  // because it is held as a floating point number.
  const std::string compact =
      R"({"schema_version":"1","owner_id":"own_1","listing_type":"product","title":"Desk",)"
      R"("price":{"currency":"EUR","amount":950.0},)"
      R"("location":{"country_code":"DE","country_name":"Germany","city":"Berlin"},)"
      R"("description":"Oak","quantity":null})";
  // Sorting also applies inside nested objects, so city comes before country_code and amount
  // before currency.
  const std::string value =
      R"({"description":"Oak","listing_type":"product",)"
      R"("location":{"city":"Berlin","country_code":"DE","country_name":"Germany"},)"
      R"("owner_id":"own_1","price":{"amount":950.0,"currency":"EUR"},"quantity":null,)"
      R"("schema_version":"1","title":"Desk"})";
  // Absent, null and empty optional members all come out the same.
  const std::string inputs[] = {
      "{" + kRequired + "}",
      with(R"("quantity":null,"picture_urls":[],"attributes":null,"zoning":null)"),
      "[" + kPositional + "]",
  };
  for (const std::string& input : inputs) {
    SCOPED_TRACE(input);
    const auto payload = contract_test::read_json<ListingPayload>(input);
    // Ends the whole test on failure, since the lines below dereference the payload.
    ASSERT_TRUE(payload.has_value()) << payload.error();
    // An absent list and an empty one both read as an empty vector, so the writer cannot tell them
    // apart and leaves both out.
    EXPECT_TRUE(payload->picture_urls.empty());
    EXPECT_EQ(json::to_compact_text(*payload), compact);
    EXPECT_EQ(contract_test::value_text(*payload), value);
    contract_test::expect_value_round_trip(*payload);
  }
}

TEST(ListingPayload, FullPayloadWritesEveryMemberInDeclarationOrder) {
  // The members are shuffled on purpose, with zoning, the last one declared, at the front. The
  // output can then match just if its order comes from the declaration and not from the input.
  const std::string input =
      R"({"zoning":"R1","title":"Desk","schema_version":"1","owner_id":"own_1",)"
      R"("listing_type":"property","category":"furniture","condition":{"used":null},)"
      R"("price":{"amount":950,"currency":"EUR"},)"
      R"("location":{"city":"Berlin","country_code":"DE","country_name":"Germany",)"
      R"("latitude":52.5,"longitude":13.4,"geolocation_opt_out":true},)"
      R"("picture_urls":["a.jpg","b.jpg"],"description":"Oak \"desk\"\t",)"
      R"("attributes":{"b":[1,2.5,-3],"a":null},"sku":"SKU-1","quantity":3,)"
      R"("shipping_info":{"shipping_available":false,"local_pickup":true},)"
      R"("condition_details":"scratch","seller_notes":"none","service_type":"online",)"
      R"("hourly_rate":40,"project_rate":1e16,"qualifications":["cert"],)"
      R"("service_radius_km":-5,"property_transaction_type":"sale","property_sub_type":"land",)"
      R"("area_sqm":120.5,"bedrooms":3,"bathrooms":2,"year_built":1999,"lot_size_sqm":0.00001})";
  // Besides the order, some values change form: the condition given as {"used":null} becomes
  // "used", and hourly_rate 40 becomes 40.0. Numbers inside attributes keep their kind, so 1 stays
  // an integer there, while the keys a and b are sorted. The extreme rates and sizes keep their
  // notation, 1e16 and 0.00001.
  const std::string compact =
      R"({"schema_version":"1","owner_id":"own_1","listing_type":"property",)"
      R"("category":"furniture","title":"Desk","condition":"used",)"
      R"("price":{"currency":"EUR","amount":950.0},)"
      R"("location":{"country_code":"DE","country_name":"Germany","city":"Berlin",)"
      R"("latitude":52.5,"longitude":13.4,"geolocation_opt_out":true},)"
      R"("picture_urls":["a.jpg","b.jpg"],"description":"Oak \"desk\"\t",)"
      R"("attributes":{"a":null,"b":[1,2.5,-3]},"sku":"SKU-1","quantity":3,)"
      R"("shipping_info":{"local_pickup":true,"shipping_available":false},)"
      R"("condition_details":"scratch","seller_notes":"none","service_type":"online",)"
      R"("hourly_rate":40.0,"project_rate":1e16,"qualifications":["cert"],)"
      R"("service_radius_km":-5,"property_transaction_type":"sale","property_sub_type":"land",)"
      R"("area_sqm":120.5,"bedrooms":3,"bathrooms":2,"year_built":1999,"lot_size_sqm":0.00001,)"
      R"("zoning":"R1"})";
  const auto payload = contract_test::read_json<ListingPayload>(input);
  ASSERT_TRUE(payload.has_value()) << payload.error();
  EXPECT_EQ(json::to_compact_text(*payload), compact);
  contract_test::expect_value_round_trip(*payload);

  // The value form lists its keys in byte order, from area_sqm to zoning.
  const std::string value = contract_test::value_text(*payload);
  // With a start position of 0, rfind can match at the very beginning alone, so this is a prefix
  // test; 0 is its success value and not a count.
  EXPECT_EQ(value.rfind(R"({"area_sqm":120.5,"attributes":)", 0), 0u) << value;
  EXPECT_TRUE(value.ends_with(R"("zoning":"R1"})")) << value;
}

// Null counts as absent and is left out, but false, 0, an empty string, an empty array and an
// empty object are values and must survive. Nested objects come back with sorted keys at both
// levels.
TEST(ListingPayload, AttributesAreHeldAsGiven) {
  struct Case {
    std::string given;
    std::string written;  // empty: left out
  };
  const Case cases[] = {
      {"null", ""},
      {"false", "false"},
      {"0", "0"},
      {R"("")", R"("")"},
      {"[]", "[]"},
      {"{}", "{}"},
      {R"({"z":1,"a":{"y":2,"b":3}})", R"({"a":{"b":3,"y":2},"z":1})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given);
    const auto payload =
        contract_test::read_json<ListingPayload>(with("\"attributes\":" + c.given));
    ASSERT_TRUE(payload.has_value()) << payload.error();
    const std::string compact = json::to_compact_text(*payload);
    const std::string value = contract_test::value_text(*payload);
    // A left-out member is checked by its name, which occurs nowhere else in this payload's
    // output.
    if (c.written.empty()) {
      EXPECT_EQ(compact.find("attributes"), std::string::npos);
      EXPECT_EQ(value.find("attributes"), std::string::npos);
    } else {
      // The text around the value pins its place and its end. In the compact form attributes
      // follows the description, and a comma comes after it because quantity is written next even
      // when unset.
      EXPECT_NE(compact.find(R"("description":"Oak","attributes":)" + c.written + ","),
                std::string::npos)
          << compact;
      // Here the comma comes from the description, the next key in sorted order.
      EXPECT_NE(value.find(R"("attributes":)" + c.written + ","), std::string::npos) << value;
    }
  }
}

// Checks that the function supplies the member name "listing" itself and nests the payload in an
// object that already has a member.
TEST(ListingPayload, WriteListingFieldAppendsTheMember) {
  const auto payload = contract_test::read_json<ListingPayload>("{" + kRequired + "}");
  ASSERT_TRUE(payload.has_value());
  std::string out;
  json::CompactObjectWriter writer(out);
  writer.field("idempotency_key", std::string("k"));
  contract::write_listing_field(writer, *payload);
  // The closing brace comes from close(), so out is a complete object from here on and not before.
  writer.close();
  // The expected text reuses to_compact_text, so this compares the embedded payload with the same
  // payload written alone; the exact text of that form is fixed by the minimal payload test.
  EXPECT_EQ(out, R"({"idempotency_key":"k","listing":)" + json::to_compact_text(*payload) + "}");
}

}  // namespace
