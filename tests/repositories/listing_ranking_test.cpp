/*
 * Checks the steps that put listings in order: splitting a query into tokens, counting them,
 * building the text they are searched in, scoring a listing, and comparing or sorting listings.
 * Tokens feed the relevance score, the score or another number of the listing feeds the sort key,
 * and the comparison falls back on the listing id. The later tests use awkward numbers and
 * repeated ids, because sorting is only defined for a consistent order and pages depend on its
 * ties.
 */
#include "repositories/listing_ranking.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "json/parse.hpp"
#include "repositories/support/listing_fixture.hpp"

namespace repositories {
namespace {

using contract::ListingSummary;
using contract::SearchSort;
using ::test_support::laptop_payload;
using test_support::listing_summary;

// Written out by hand, so a new sort order is covered by the order test below only once it is
// added here.
constexpr SearchSort kAllSorts[] = {
    SearchSort::Relevance,      SearchSort::Newest,          SearchSort::PriceAsc,
    SearchSort::PriceDesc,      SearchSort::RatingHighest,   SearchSort::RatingLowest,
    SearchSort::PricePerSqmAsc, SearchSort::PricePerSqmDesc,
};

TEST(TokenizeQuery, SplitsAtEverythingButAsciiLettersAndDigits) {
  // Each byte outside ASCII letters and digits separates, so "naïve" gives "na" and "ve", and
  // "Ünïcode" loses its first letter and gives "n" and "code". Repeated tokens are kept.
  const struct {
    std::string query;
    std::vector<std::string> tokens;
  } cases[] = {
      {"Red iPhone-12, 64GB!", {"red", "iphone", "12", "64gb"}},
      {"café", {"caf"}},
      {"naïve Ünïcode", {"na", "ve", "n", "code"}},
      {"laptop  LAPTOP\tlaptop", {"laptop", "laptop", "laptop"}},
      {"", {}},
      {" ,;!? ", {}},
      {"日本語", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(tokenize_query(c.query), c.tokens);
  }
}

TEST(CountQueryTokens, CountsEachDistinctTokenInOrderOfFirstAppearance) {
  // The query splits into laptop, laptop, x, laptop, y, x, which gives the counts 3, 2 and 1.
  const std::vector<TokenCount> expected = {{"laptop", 3}, {"x", 2}, {"y", 1}};
  EXPECT_EQ(count_query_tokens("laptop LAPTOP-x laptop y X").counts, expected);
  EXPECT_TRUE(count_query_tokens(" ,;!? ").counts.empty());
  // Only tokens first seen with capitals are copied, and a copy stays where the counts view it
  // however many copies follow.
  std::string query;
  // Each token comes first with a capital and then in lower case, which makes 100 distinct tokens
  // with a count of 2 and 100 copies. Short strings keep their characters inside the object, so a
  // container that moved its strings while growing would leave the earlier views dangling.
  for (int i = 0; i < 100; ++i) {
    const std::string token = "Token" + std::to_string(i);
    query += token + " ";
    std::string lower = token;
    lower[0] = 't';
    query += lower + " ";
  }
  const QueryTokenCounts counted = count_query_tokens(query);
  EXPECT_EQ(counted.lowered.size(), 100u);
  ASSERT_EQ(counted.counts.size(), 100u);
  for (int i = 0; i < 100; ++i) {
    EXPECT_EQ(counted.counts[i].token, "token" + std::to_string(i));
    EXPECT_EQ(counted.counts[i].count, 2);
  }
}

TEST(ListingSearchText, JoinsThePartsWithBlanksAndAppendsObjectAttributesInKeyOrder) {
  contract::ListingPayload payload = laptop_payload("owner", "Gaming Laptop");
  payload.category = contract::Category::VehiclePart;
  payload.condition = std::nullopt;
  payload.location.country_name = "Germany";
  payload.location.city = "Berlin";
  payload.description = "Fast";
  // The keys are given out of order to show the sorting: colour comes before size. Values are
  // written as JSON, so a string keeps its quotes and escapes.
  payload.attributes =
      json::parse(R"({"size":15.6,"colour":"dark \"blue\"","tags":[1,true]})").value();
  EXPECT_EQ(listing_search_text(listing_summary("lst_000001", payload)),
            R"(Gaming Laptop Some(VehiclePart) None Germany Berlin Fast colour "dark \"blue\"" )"
            R"(size 15.6 tags [1,true])");

  // Attributes that are not an object, and an object without keys, add nothing, not even a
  // trailing blank.
  for (const char* attributes : {"[1,2]", "\"text\"", "null", "{}"}) {
    SCOPED_TRACE(attributes);
    payload.attributes = json::parse(attributes).value();
    EXPECT_EQ(listing_search_text(listing_summary("lst_000001", payload)),
              "Gaming Laptop Some(VehiclePart) None Germany Berlin Fast");
  }
}

TEST(RelevanceScore, WeighsTextTitleCityAndCountryPerToken) {
  contract::ListingPayload payload = laptop_payload("owner", "Gaming LAPTOP");
  payload.category = contract::Category::Laptop;
  payload.condition = std::nullopt;
  // "Berlinia" contains "berlin", so one token can match both country and city; tokens match
  // inside words.
  payload.location.country_name = "Berlinia";
  payload.location.city = "Berlin Spandau";
  payload.description = "Ships from the Harbour";
  payload.attributes = json::parse(R"({"Colour":"Silver"})").value();
  const ListingSummary listing = listing_summary("lst_000001", payload);

  // A token found anywhere in the search text scores 10 once, with 20 more for the title and 8
  // each for city and country. So "berlin" gives 10 + 8 + 8 = 26, and "gaming harbour" gives 30 +
  // 10 = 40.
  const struct {
    std::string query;
    std::int64_t score;
  } cases[] = {
      {"", 0},
      {"absent", 0},
      {"harbour", 10},        // description only, matched without regard to case
      {"gaming", 30},         // title
      {"LAPTOP", 30},         // title; the category text adds no second 10
      {"none", 10},           // the absent condition is written None
      {"silver colour", 20},  // attribute value and key
      {"berlin", 26},         // city and country name
      {"spandau", 18},        // city only
      {"berlinia", 18},       // country name only
      {"berlin berlin", 52},  // a repeated token counts twice
      {"gaming harbour", 40},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(relevance_score(listing, tokenize_query(c.query)), c.score);
    // Here a repeated token arrives once with its count, and the score must equal that of the
    // plain token list. The temporary counts live until the end of the full expression, so their
    // views stay valid during the call.
    EXPECT_EQ(relevance_score(listing, count_query_tokens(c.query).counts), c.score);
  }

  // A token found everywhere adds the most a token can: 10 + 20 + 8 + 8.
  payload.title = payload.location.city = payload.location.country_name = "Rome";
  EXPECT_EQ(relevance_score(listing_summary("lst_000002", payload), tokenize_query("rome")), 46);
}

TEST(RelevanceScore, CountsOnlyMatchesInsideEachPart) {
  // Tokens that span two parts of the joined text lie in neither part.
  contract::ListingPayload payload = laptop_payload("owner", "laptop");
  payload.category = std::nullopt;
  payload.condition = std::nullopt;
  payload.location.country_name = "x";
  payload.location.city = "berlin";
  payload.description = "Works well";
  const ListingSummary listing = listing_summary("lst_000001", payload);
  // Given by hand, because tokenize_query splits at blanks and could not yield the first two. The
  // search text begins "laptop None None x berlin Works well", so "laptop none" gets 10 for being
  // in it but not the title's 20, and "x berlin" gets 10 but neither 8.
  const std::vector<std::string> tokens = {"laptop none", "x berlin", "works"};
  EXPECT_EQ(relevance_score(listing, tokens), 10 + 10 + 10);
}

// Every order must be a strict weak order whatever the numbers, or sorting is undefined.
TEST(CompareListings, IsAStrictWeakOrderWithNaNAfterEveryNumberInBothDirections) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // NaN and 1.0 occur twice and zero occurs with both signs, so there are ties that only the id
  // can settle.
  const double amounts[] = {nan, 1.0, -inf, inf, -0.0, 0.0, nan, 1.0};
  const std::optional<double> areas[] = {nan, std::nullopt, 0.0, -5.0, 2.0, nan, 1e-9, inf};
  const std::optional<double> ratings[] = {nan, std::nullopt, 0.0, 5.0, -0.0, nan, inf, 1.0};
  std::vector<ListingSummary> listings;
  for (std::size_t i = 0; i < std::size(amounts); ++i) {
    contract::ListingPayload payload = laptop_payload("owner", i % 2 ? "b" : "a");
    payload.price.amount = amounts[i];
    payload.area_sqm = areas[i];
    ListingSummary listing = listing_summary("lst_00000" + std::to_string(i), payload);
    listing.seller_rating = ratings[i];
    // Versions run through 0, 1 and 2 and titles alternate, which gives the orders that do not use
    // the numbers above both ties and differences.
    listing.version = i % 3;
    listings.push_back(listing);
  }
  const std::vector<std::string> tokens = {"a"};

  for (SearchSort sort_by : kAllSorts) {
    SCOPED_TRACE(json::to_text(sort_by));
    const auto less = [&](const ListingSummary& a, const ListingSummary& b) {
      return compare_listings(a, b, sort_by, tokens) < 0;
    };
    for (const ListingSummary& a : listings) {
      EXPECT_FALSE(less(a, a));
      for (const ListingSummary& b : listings) {
        if (less(a, b)) {
          EXPECT_FALSE(less(b, a));
        }
        // Distinct ids never compare equal.
        EXPECT_EQ(compare_listings(a, b, sort_by, tokens) == 0, a.listing_id == b.listing_id);
        // Transitivity is tried on all 512 triples of the eight listings. A plain < would break
        // it: NaN would tie with every number and fall back on ids, which can form a circle with
        // two numbers that do differ.
        for (const ListingSummary& c : listings) {
          if (less(a, b) && less(b, c)) {
            EXPECT_TRUE(less(a, c));
          }
        }
      }
    }
  }

  for (SearchSort sort_by : {SearchSort::PriceAsc, SearchSort::PriceDesc}) {
    SCOPED_TRACE(json::to_text(sort_by));
    std::vector<ListingSummary> sorted = listings;
    sort_listings(sorted, sort_by, {});
    // The amounts at indexes 0 and 6 are NaN. They take the last two places in both directions,
    // lower id first, so descending order reverses neither the place of NaN nor the tie-break.
    EXPECT_TRUE(std::isnan(sorted[6].listing.price.amount));
    EXPECT_TRUE(std::isnan(sorted[7].listing.price.amount));
    EXPECT_LT(sorted[6].listing_id, sorted[7].listing_id);
    EXPECT_FALSE(std::isnan(sorted[5].listing.price.amount));
  }
}

TEST(MakeSortKey, DividesByTheAreaButNeverByLessThanOneHundredthOfASquareMetre) {
  // 100 / 80 is 1.25. An area that is missing, zero, negative or below 0.01 counts as 0.01, and
  // 100 / 0.01 is 10000.
  const struct {
    std::optional<double> area;
    double price_per_sqm;
  } cases[] = {
      {80.0, 1.25}, {std::nullopt, 10000.0}, {0.0, 10000.0}, {-3.0, 10000.0}, {0.001, 10000.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.area ? std::to_string(*c.area) : "no area");
    contract::ListingPayload payload = laptop_payload("owner", "Plot");
    payload.price.amount = 100.0;
    payload.area_sqm = c.area;
    const ListingSummary listing = listing_summary("lst_000001", payload);
    // Both directions get the same number, so the direction is applied when keys are compared and
    // not inside the key.
    for (SearchSort sort_by : {SearchSort::PricePerSqmAsc, SearchSort::PricePerSqmDesc}) {
      EXPECT_DOUBLE_EQ(make_sort_key(listing, sort_by, 0).number, c.price_per_sqm);
    }
  }
}

TEST(SortListings, IsStableForListingsThatCompareEqual) {
  // Only rows joined twice in a database carry one id twice; those keep their given order.
  std::vector<ListingSummary> listings;
  // These three share id, price and title; the sku only tells them apart afterwards.
  for (const char* sku : {"first", "second", "third"}) {
    contract::ListingPayload payload = laptop_payload("owner", "Same");
    payload.sku = sku;
    listings.push_back(listing_summary("lst_000001", payload));
  }
  // Placed second, this listing has to move ahead of "first", so the sort has real work to do
  // while the three equal ones keep their order.
  listings.insert(listings.begin() + 1, listing_summary("lst_000000", laptop_payload("o", "Same")));
  sort_listings(listings, SearchSort::PriceAsc, {});
  ASSERT_EQ(listings.size(), 4u);
  EXPECT_EQ(listings[0].listing_id, "lst_000000");
  EXPECT_EQ(listings[1].listing.sku, "first");
  EXPECT_EQ(listings[2].listing.sku, "second");
  EXPECT_EQ(listings[3].listing.sku, "third");
}

}  // namespace
}  // namespace repositories
