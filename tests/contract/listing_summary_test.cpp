/*
 * Checks how a listing summary is read from JSON and written back, both as compact text in
 * declaration order and as a JSON value whose keys come out sorted. One table pairs input texts
 * with the error expected from reading them, where an empty error means success. The writing test
 * starts from a summary without seller members, then fills them in and compares the output again.
 * The last test covers a rating that JSON has no number for.
 */
#include "contract/listing_summary.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "contract/support/read_cases.hpp"
#include "json/record.hpp"

namespace {

using contract::ListingSummary;
using contract_test::ReadCase;

// Input form of the listing: the amount is the integer 950 and `quantity` is left out. Writing it
// again gives kListingText, with 950.0 and an explicit null, so change the two together.
const std::string kListing =
    R"({"schema_version":"1","owner_id":"own_1","listing_type":"product","title":"Desk",)"
    R"("price":{"currency":"EUR","amount":950},)"
    R"("location":{"country_code":"DE","country_name":"Germany","city":"Berlin"},)"
    R"("description":"Oak"})";

// The listing as the compact writers give it.
const std::string kListingText =
    R"({"schema_version":"1","owner_id":"own_1","listing_type":"product","title":"Desk",)"
    R"("price":{"currency":"EUR","amount":950.0},)"
    R"("location":{"country_code":"DE","country_name":"Germany","city":"Berlin"},)"
    R"("description":"Oak","quantity":null})";

// The fatal gtest assertions can't be used in a function that returns a value, so a failed read is
// reported here and the calling test goes on with a default summary.
ListingSummary summary_without_seller() {
  auto read = contract_test::read_json<ListingSummary>(
      R"({"listing_id":"lst_000001","status":"active","version":1,"listing":)" + kListing + "}");
  EXPECT_TRUE(read.has_value()) << read.error();
  return read.value_or(ListingSummary{});
}

TEST(ListingSummary, Reads) {
  const std::string head = R"("listing_id":"lst_1","status":"active","version":)";
  // The version must be an integer from 0 to 18446744073709551615, the largest 64-bit unsigned
  // value, so -1 and even 1.0 fail. In array form the three seller members may be missing from the
  // end: four elements read, three stop at the absent listing, and eight are one too many.
  const ReadCase cases[] = {
      {"{" + head + R"(0,"listing":)" + kListing + "}", ""},
      {"{" + head + R"(18446744073709551615,"listing":)" + kListing + R"(,"extra":1})", ""},
      {"{" + head + R"(1,"listing":)" + kListing +
           R"(,"seller_name":null,"seller_rating":null,"seller_verified":null})",
       ""},
      {"{" + head + R"(-1,"listing":)" + kListing + "}",
       "invalid value: integer `-1`, expected u64"},
      {"{" + head + R"(1.0,"listing":)" + kListing + "}",
       "invalid type: floating point `1.0`, expected u64"},
      {"{" + head + "1}", "missing field `listing`"},
      {R"({"listing_id":"lst_1","listing":)" + kListing + "}", "missing field `status`"},
      // `listing` sorts before `status`, so its fault is the one reported.
      {R"({"listing_id":"lst_1","status":"gone","version":1,"listing":{}})",
       "missing field `schema_version`"},
      {"{" + head + R"(1,"listing":)" + kListing + R"(,"seller_rating":"4.5"})",
       "invalid type: string \"4.5\", expected f64"},
      {"{" + head + R"(1,"listing":)" + kListing + R"(,"seller_verified":1})",
       "invalid type: integer `1`, expected a boolean"},
      {R"(["lst_1","active",1,)" + kListing + "]", ""},
      {R"(["lst_1","active",1])",
       "invalid length 3, expected struct ListingSummary with 7 elements"},
      {R"(["lst_1","active",1,)" + kListing + R"(,"Ann",4.5,true,null])",
       "invalid length 8, expected fewer elements in array"},
      {"[]", "invalid length 0, expected struct ListingSummary with 7 elements"},
      {"null", "invalid type: null, expected struct ListingSummary"},
  };
  contract_test::expect_reads<ListingSummary>(cases);
}

TEST(ListingSummary, Writes) {
  ListingSummary summary = summary_without_seller();
  std::string out;
  contract::write_listing_summary(summary, out);
  EXPECT_EQ(out, R"({"listing_id":"lst_000001","status":"active","version":1,"listing":)" +
                     kListingText + "}");
  // As a prefix, `listing` sorts before `listing_id`. The absent seller members are left out here
  // too.
  EXPECT_EQ(contract_test::value_text(summary),
            R"({"listing":)" + contract_test::value_text(summary.listing) +
                R"(,"listing_id":"lst_000001","status":"active","version":1})");
  contract_test::expect_value_round_trip(summary);

  summary.status = contract::ListingStatus::Reserved;
  // A double would round this to 2^64, so the exact digits below show that the version stays an
  // integer throughout.
  summary.version = std::numeric_limits<std::uint64_t>::max();
  summary.seller_name = "Ann \"A\"";
  summary.seller_rating = 4.5;
  // False is a present value and must be written; an empty optional would drop the member.
  summary.seller_verified = false;
  out.clear();
  contract::write_listing_summary(summary, out);
  EXPECT_EQ(out, R"({"listing_id":"lst_000001","status":"reserved","version":18446744073709551615,)"
                 R"("listing":)" +
                     kListingText +
                     R"(,"seller_name":"Ann \"A\"","seller_rating":4.5,"seller_verified":false})");
  EXPECT_TRUE(contract_test::value_text(summary).ends_with(
      R"("seller_name":"Ann \"A\"","seller_rating":4.5,"seller_verified":false,)"
      R"("status":"reserved","version":18446744073709551615})"));
  contract_test::expect_value_round_trip(summary);
}

TEST(ListingSummary, NonFiniteRatingIsWrittenAsNullAndReadsBackAbsent) {
  ListingSummary summary = summary_without_seller();
  summary.seller_rating = std::numeric_limits<double>::infinity();
  // The optional holds a value, so the member stays and only its number becomes null.
  EXPECT_TRUE(json::to_compact_text(summary).ends_with(R"(,"seller_rating":null})"));
  const auto back = json::read<ListingSummary>(json::to_value(summary));
  ASSERT_TRUE(back.has_value()) << back.error();
  EXPECT_FALSE(back->seller_rating.has_value());
}

}  // namespace
