/*
 * Reads search requests from JSON, as an object or as an array by position, and compares either
 * the error message or the whole resulting value. The table holds the limits of each kind of
 * member: types, integer ranges, enum names and array lengths. The two tests after it look at the
 * values, first with nothing given and then with every member set. Reading does not judge whether
 * filters make sense together, so a minimum area above the maximum comes through unchanged.
 */
#include "contract/search_request.hpp"

#include <gtest/gtest.h>

#include <string>

#include "contract/support/read_cases.hpp"
#include "json/record.hpp"

namespace {

using contract::SearchRequest;
using contract::SearchSort;
using contract_test::ReadCase;

// `count` nulls, each followed by a comma, or each preceded by one.
std::string nulls(int count, bool leading_comma = false) {
  std::string text;
  // nulls(2) gives "null,null," and nulls(2, true) gives ",null,null", so a value can be put
  // between two runs without a doubled or missing comma.
  for (int i = 0; i < count; ++i) text += leading_comma ? ",null" : "null,";
  return text;
}

TEST(SearchRequest, Reads) {
  // The integer limits are tested one past the end: 4294967296 for u32 and 2147483648 for i32. A
  // whole number written as 10.0 is still refused for an integer. In the long arrays sort_by is
  // the 17th of 24 members, so 16 nulls come before "newest" and 7 after it; with 8 the length is
  // 25 and the array is refused. A new member shifts these counts.
  const ReadCase cases[] = {
      {R"({"status":null,"price":null,"location":null,"limit":null,"Query":5,"other":{}})", ""},
      {R"({"limit":0,"min_bedrooms":-2,"radius_km":5,"min_area_sqm":90,"max_area_sqm":10})", ""},
      {R"({"limit":4294967295,"is_near_me":true,"category":{"laptop":null}})", ""},
      {R"({"sort_by":null})", "invalid type: null, expected string or map"},
      {R"({"sort_by":"cheapest"})",
       "unknown variant `cheapest`, expected one of `relevance`, `newest`, `price_asc`, "
       "`price_desc`, `rating_highest`, `rating_lowest`, `price_per_sqm_asc`, "
       "`price_per_sqm_desc`"},
      {R"({"limit":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"limit":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"limit":10.0})", "invalid type: floating point `10.0`, expected u32"},
      {R"({"limit":"10"})", "invalid type: string \"10\", expected u32"},
      {R"({"min_bedrooms":2.5})", "invalid type: floating point `2.5`, expected i32"},
      {R"({"min_bathrooms":2147483648})", "invalid value: integer `2147483648`, expected i32"},
      {R"({"user_latitude":"52"})", "invalid type: string \"52\", expected f64"},
      {R"({"is_near_me":"true"})", "invalid type: string \"true\", expected a boolean"},
      {R"({"category":"Laptop"})",
       "unknown variant `Laptop`, expected one of `laptop`, `phone`, `tablet`, `desktop`, "
       "`monitor`, `accessory`, `camera`, `audio`, `gaming`, `appliance`, `furniture`, "
       "`vehicle_part`, `other`"},
      {R"({"property_transaction_type":"lease"})",
       "unknown variant `lease`, expected `rent` or `sale`"},
      {R"({"price":{"min_amount":"1"}})", "invalid type: string \"1\", expected f64"},
      {R"({"price":5})", "invalid type: integer `5`, expected struct SearchPriceFilter"},
      {R"({"price":["EUR",1,2,3]})", "invalid length 4, expected fewer elements in array"},
      {R"({"location":["DE","Berlin","x"]})", "invalid length 3, expected fewer elements in array"},
      {R"({"location":"Berlin"})",
       "invalid type: string \"Berlin\", expected struct SearchLocationFilter"},
      {R"({"location":{"city":7}})", "invalid type: integer `7`, expected a string"},
      // `cursor` sorts before `limit`.
      {R"({"limit":"x","cursor":1})", "invalid type: integer `1`, expected a string"},
      {"[]", ""},
      {"[5]", "invalid type: integer `5`, expected a string"},
      {R"(["desk","laptop",null,["EUR",1],["DE"]])", ""},
      {"[" + nulls(16) + R"("newest")" + nulls(7, true) + "]", ""},
      {"[" + nulls(16) + R"("newest")" + nulls(8, true) + "]",
       "invalid length 25, expected fewer elements in array"},
      {"3", "invalid type: integer `3`, expected struct SearchRequest"},
  };
  contract_test::expect_reads<SearchRequest>(cases);
}

TEST(SearchRequest, MembersNotGivenTakeTheirDefaults) {
  // Both forms may be empty because no member is required, unlike AgentQueryRequest, which refuses
  // [].
  for (const char* empty : {"{}", "[]"}) {
    SCOPED_TRACE(empty);
    const auto request = contract_test::read_json<SearchRequest>(empty);
    ASSERT_TRUE(request.has_value()) << request.error();
    EXPECT_EQ(*request, SearchRequest{});
    // Names the default outright, since the comparison with SearchRequest{} would hold for any
    // default.
    EXPECT_EQ(request->sort_by, SearchSort::Relevance);
    EXPECT_FALSE(request->query.has_value());
  }
}

TEST(SearchRequest, ReadsEveryMember) {
  const auto request = contract_test::read_json<SearchRequest>(
      R"({"query":"  ","category":"vehicle_part","condition":"new",)"
      R"("price":{},"location":{"city":"Berlin","zip":"10115"},"status":"sold",)"
      R"("min_seller_rating":4,"is_verified_seller_only":false,"listing_type":"service",)"
      R"("service_type":"online","property_transaction_type":"rent","property_sub_type":"house",)"
      R"("min_bedrooms":-2,"min_bathrooms":1,"min_area_sqm":50.5,"max_area_sqm":10,)"
      R"("sort_by":"newest","limit":7,"cursor":"lst_000002","is_near_me":true,)"
      R"("user_latitude":52.5,"user_longitude":-13,"radius_km":5,"owner_id":"own_1"})");
  ASSERT_TRUE(request.has_value()) << request.error();
  // Starts from the defaults and sets all 24 members by name, so a value read into the wrong
  // member makes the comparison fail.
  SearchRequest expected;
  // A query of blanks is kept as it is, not trimmed or treated as absent.
  expected.query = "  ";
  expected.category = contract::Category::VehiclePart;
  expected.condition = contract::Condition::New;
  // An empty object gives a filter that is present but has nothing set, which is not equal to
  // having no price filter.
  expected.price = contract::SearchPriceFilter{};
  // The first member, the country code, stays absent, and the unknown "zip" is ignored.
  expected.location = contract::SearchLocationFilter{{}, "Berlin"};
  expected.status = contract::ListingStatus::Sold;
  // The text has the integer 4; members of type double accept integers, though the reverse does
  // not hold.
  expected.min_seller_rating = 4.0;
  // A given false is stored as a value and differs from a member left out.
  expected.is_verified_seller_only = false;
  expected.listing_type = contract::ListingType::Service;
  expected.service_type = contract::ServiceType::Online;
  expected.property_transaction_type = contract::PropertyTransactionType::Rent;
  expected.property_sub_type = contract::PropertySubType::House;
  expected.min_bedrooms = -2;
  expected.min_bathrooms = 1;
  expected.min_area_sqm = 50.5;
  // Lower than min_area_sqm on purpose: the reader keeps both numbers and does not swap or refuse
  // them.
  expected.max_area_sqm = 10.0;
  expected.sort_by = SearchSort::Newest;
  expected.limit = 7;
  expected.cursor = "lst_000002";
  expected.is_near_me = true;
  expected.user_latitude = 52.5;
  expected.user_longitude = -13.0;
  expected.radius_km = 5.0;
  expected.owner_id = "own_1";
  EXPECT_EQ(*request, expected);
}

}  // namespace
