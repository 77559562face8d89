/*
 * Checks reading and writing for three small parts of a listing: its price, its location and its
 * shipping terms. Tables pair input with the exact error expected, or with an empty string where
 * reading must succeed. The writing tests compare text in declaration order with values in sorted
 * key order, then read the value back. They also separate absent, null and empty members, and the
 * last test covers a shipping reader that returns nothing instead of an error.
 */
#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "contract/listing_location.hpp"
#include "contract/price.hpp"
#include "contract/shipping_info.hpp"
#include "contract/support/read_cases.hpp"
#include "json/parse.hpp"
#include "json/record.hpp"

namespace {

using contract::ListingLocation;
using contract::Price;
using contract::ShippingInfo;
using contract_test::ReadCase;

// NaN is not equal even to itself, so the tests that use it compare written text or look for an
// absent member, and don't check a round trip by equality.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(Price, Reads) {
  // Objects and arrays differ in which fault comes first. Object members are read in sorted key
  // order, so a bad `amount` is reported before a bad `currency`, yet with both missing,
  // `currency` is named because absent members follow declaration order. Array elements are read
  // in declaration order, and surplus ones are noticed only afterwards: `["EUR","x",2]` reports
  // the bad amount, not the length of 3.
  const ReadCase cases[] = {
      {R"({"currency":"EUR","amount":12.5})", ""},
      {R"({"currency":"EUR","amount":1,"note":{"any":"thing"}})", ""},
      {R"(["EUR",10])", ""},
      {"5", "invalid type: integer `5`, expected struct Price"},
      {"null", "invalid type: null, expected struct Price"},
      {"{}", "missing field `currency`"},
      {R"({"Currency":"EUR","amount":1})", "missing field `currency`"},
      {R"({"currency":"EUR"})", "missing field `amount`"},
      // Present members are read before missing ones are reported, in key order.
      {R"({"amount":"x"})", "invalid type: string \"x\", expected f64"},
      {R"({"currency":5,"amount":"x"})", "invalid type: string \"x\", expected f64"},
      {R"({"currency":"EUR","amount":null})", "invalid type: null, expected f64"},
      {R"({"currency":null,"amount":1})", "invalid type: null, expected a string"},
      {R"(["EUR"])", "invalid length 1, expected struct Price with 2 elements"},
      {"[]", "invalid length 0, expected struct Price with 2 elements"},
      {R"(["EUR",1,2])", "invalid length 3, expected fewer elements in array"},
      {R"(["EUR","x",2])", "invalid type: string \"x\", expected f64"},
  };
  contract_test::expect_reads<Price>(cases);

  // An integer is accepted as an amount but is held as a floating-point number, so 12 comes back
  // as 12.0.
  const auto integer_amount = contract_test::read_json<Price>(R"({"currency":"EUR","amount":12})");
  ASSERT_TRUE(integer_amount.has_value());
  EXPECT_EQ(json::to_compact_text(*integer_amount), R"({"currency":"EUR","amount":12.0})");
}

TEST(Price, Writes) {
  const Price price{"EUR", 12.5};
  EXPECT_EQ(json::to_compact_text(price), R"({"currency":"EUR","amount":12.5})");
  EXPECT_EQ(contract_test::value_text(price), R"({"amount":12.5,"currency":"EUR"})");
  contract_test::expect_value_round_trip(price);

  // A non-finite amount is written as null, which no longer reads as an amount.
  const Price broken{"EUR", kNaN};
  EXPECT_EQ(json::to_compact_text(broken), R"({"currency":"EUR","amount":null})");
  EXPECT_EQ(contract_test::value_text(broken), R"({"amount":null,"currency":"EUR"})");
  EXPECT_EQ(json::read<Price>(json::to_value(broken)).error(), "invalid type: null, expected f64");
}

TEST(ListingLocation, Reads) {
  // The coordinates and the opt-out flag are optional and come last, so an array may have three to
  // six elements. Two stop at the missing city, and seven are one too many. Whole numbers such as
  // 52 are accepted as coordinates, but the string "52" is not converted, and the flag takes no 1
  // for true.
  const ReadCase cases[] = {
      {R"({"country_code":"DE","country_name":"Germany","city":"Berlin","latitude":null})", ""},
      {R"(["DE","Germany","Berlin"])", ""},
      {R"(["DE","Germany","Berlin",52,13.4,true])", ""},
      {"{}", "missing field `country_code`"},
      {R"({"city":"Berlin","country_code":"DE"})", "missing field `country_name`"},
      {R"({"country_code":"DE","country_name":"Germany","city":"Berlin","latitude":"52"})",
       "invalid type: string \"52\", expected f64"},
      {R"({"country_code":"DE","country_name":"Germany","city":"Berlin","geolocation_opt_out":1})",
       "invalid type: integer `1`, expected a boolean"},
      {R"(["DE","Germany"])", "invalid length 2, expected struct ListingLocation with 6 elements"},
      {R"(["DE","Germany","Berlin",1,2,true,0])",
       "invalid length 7, expected fewer elements in array"},
      {R"("Berlin")", "invalid type: string \"Berlin\", expected struct ListingLocation"},
  };
  contract_test::expect_reads<ListingLocation>(cases);

  const auto read = contract_test::read_json<ListingLocation>(
      R"({"country_code":"DE","country_name":"Germany","city":"Berlin","latitude":null})");
  ASSERT_TRUE(read.has_value());
  // Null leaves the optional empty, the same result as leaving the member out.
  EXPECT_FALSE(read->latitude.has_value());
}

TEST(ListingLocation, Writes) {
  const ListingLocation full{"DE", "Germany", "Berlin", 52.52, 13.405, false};
  EXPECT_EQ(json::to_compact_text(full),
            R"({"country_code":"DE","country_name":"Germany","city":"Berlin",)"
            R"("latitude":52.52,"longitude":13.405,"geolocation_opt_out":false})");
  // In sorted order the opt-out flag moves ahead of the coordinates. Its false is written because
  // the member is present.
  EXPECT_EQ(contract_test::value_text(full),
            R"({"city":"Berlin","country_code":"DE","country_name":"Germany",)"
            R"("geolocation_opt_out":false,"latitude":52.52,"longitude":13.405})");
  contract_test::expect_value_round_trip(full);

  const ListingLocation minimal{"DE", "Germany", "Berlin", {}, {}, {}};
  EXPECT_EQ(json::to_compact_text(minimal),
            R"({"country_code":"DE","country_name":"Germany","city":"Berlin"})");
  contract_test::expect_value_round_trip(minimal);

  // A NaN coordinate is written as null and reads back as absent.
  const ListingLocation nan_longitude{"DE", "Germany", "Berlin", {}, kNaN, {}};
  // Latitude is empty and disappears, while longitude holds a NaN and stays as null. The two can
  // no longer be told apart after reading.
  EXPECT_EQ(json::to_compact_text(nan_longitude),
            R"({"country_code":"DE","country_name":"Germany","city":"Berlin","longitude":null})");
  const auto back = json::read<ListingLocation>(json::to_value(nan_longitude));
  ASSERT_TRUE(back.has_value());
  EXPECT_FALSE(back->longitude.has_value());
}

TEST(ShippingInfo, Reads) {
  // The cost and the regions may be null, missing, or cut off the end of an array, but the two
  // flags are required and refuse null. The nested cost may itself be an array, as in `["EUR",4]`.
  // One element of the wrong type fails the whole region list.
  const ReadCase cases[] = {
      {R"({"local_pickup":true,"shipping_available":false})", ""},
      {R"({"local_pickup":true,"shipping_available":false,"shipping_cost":null,)"
       R"("shipping_regions":null})",
       ""},
      {R"([true,false,["EUR",4]])", ""},
      {R"({"local_pickup":true})", "missing field `shipping_available`"},
      {"{}", "missing field `local_pickup`"},
      {R"({"local_pickup":null,"shipping_available":true})",
       "invalid type: null, expected a boolean"},
      // An error inside the cost names only the member, not the path to it.
      {R"({"local_pickup":true,"shipping_available":true,"shipping_cost":{"currency":"EUR"}})",
       "missing field `amount`"},
      {R"({"local_pickup":true,"shipping_available":true,"shipping_regions":"EU"})",
       "invalid type: string \"EU\", expected a sequence"},
      {R"({"local_pickup":true,"shipping_available":true,"shipping_regions":["EU",1]})",
       "invalid type: integer `1`, expected a string"},
      {"[true]", "invalid length 1, expected struct ShippingInfo with 4 elements"},
      {"null", "invalid type: null, expected struct ShippingInfo"},
  };
  contract_test::expect_reads<ShippingInfo>(cases);
}

TEST(ShippingInfo, Writes) {
  const ShippingInfo full{true, true, Price{"EUR", 4.99}, std::vector<std::string>{"EU", "CH"}};
  EXPECT_EQ(json::to_compact_text(full),
            R"({"local_pickup":true,"shipping_available":true,)"
            R"("shipping_cost":{"currency":"EUR","amount":4.99},"shipping_regions":["EU","CH"]})");
  // The outer members are already declared in alphabetical order, so only the nested price
  // changes: `amount` moves before `currency`.
  EXPECT_EQ(contract_test::value_text(full),
            R"({"local_pickup":true,"shipping_available":true,)"
            R"("shipping_cost":{"amount":4.99,"currency":"EUR"},"shipping_regions":["EU","CH"]})");
  contract_test::expect_value_round_trip(full);

  const ShippingInfo minimal{false, false, {}, {}};
  EXPECT_EQ(json::to_compact_text(minimal), R"({"local_pickup":false,"shipping_available":false})");
  contract_test::expect_value_round_trip(minimal);

  // An empty region list is present and stays so.
  const ShippingInfo no_regions{true, false, {}, std::vector<std::string>{}};
  // The vector is spelled out because bare braces would leave the optional empty, and the member
  // would then be dropped instead of written as `[]`.
  EXPECT_EQ(json::to_compact_text(no_regions),
            R"({"local_pickup":true,"shipping_available":false,"shipping_regions":[]})");
  const auto back = json::read<ShippingInfo>(json::to_value(no_regions));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, no_regions);
}

// This reader gives an optional with no error text, so a caller can't tell a value that was never
// set from one that is incomplete. The second case lacks `shipping_available`, a plain read error
// in the table above, and here it simply yields nothing.
TEST(ShippingInfo, StoredValueThatDoesNotReadIsAbsent) {
  EXPECT_EQ(contract::shipping_info_from_json(json::Value()), std::nullopt);
  EXPECT_EQ(contract::shipping_info_from_json(*json::parse(R"({"local_pickup":true})")),
            std::nullopt);
  const auto stored = contract::shipping_info_from_json(
      *json::parse(R"({"local_pickup":true,"shipping_available":false,"shipping_regions":[]})"));
  ASSERT_TRUE(stored.has_value());
  // The parentheses around the expected value are needed: the preprocessor doesn't group by
  // braces, so its commas would otherwise split the macro arguments.
  EXPECT_EQ(*stored, (ShippingInfo{true, false, {}, std::vector<std::string>{}}));
}

}  // namespace
