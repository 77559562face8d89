/*
 * Checks a listing search in its three stages: filtering, ranking and cutting a page. A small
 * hand-made catalogue gives exact expected results for the filter and for each sort order, and 250
 * plain listings do the same for paging. The last test compares rank_and_page with a full sort
 * followed by page_ranked_listings on random data, so the quick route is held to the plain one.
 * Candidates point at listings that the test owns, and those must stay in place during a call.
 */
#include "repositories/listing_search.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "repositories/listing_filter.hpp"
#include "repositories/listing_paging.hpp"
#include "repositories/support/listing_fixture.hpp"

namespace repositories {
namespace {

using contract::Category;
using contract::ListingSummary;
using contract::ListingType;
using contract::SearchRequest;
using contract::SearchSort;
using ::test_support::laptop_payload;
using test_support::listing_summary;

// One row of the catalogue; number becomes the listing id, and an empty optional means that the
// listing lacks the value.
struct CatalogueEntry {
  int number;
  const char* title;
  ListingType type;
  std::optional<Category> category;
  std::optional<contract::Condition> condition;
  const char* currency;
  double amount;
  const char* country_code;
  const char* country_name;
  const char* city;
  std::optional<double> area;
  std::optional<std::int32_t> bedrooms;
  std::optional<std::int32_t> bathrooms;
  std::optional<double> rating;
  std::optional<bool> verified;
  const char* owner;
};

// Eight listings of every kind; ids lst_000001..lst_000007 and lst_000010.
std::vector<ListingSummary> catalogue() {
  using contract::Condition;
  const CatalogueEntry entries[] = {
      {1,
       "Gaming Laptop",
       ListingType::Product,
       Category::Laptop,
       Condition::Used,
       "EUR",
       900,
       "DE",
       "Germany",
       "Berlin",
       {},
       {},
       {},
       4.5,
       true,
       "alice"},
      {2,
       "Office Chair",
       ListingType::Product,
       Category::Furniture,
       Condition::New,
       "EUR",
       120,
       "DE",
       "Germany",
       "Berlin-Mitte",
       {},
       {},
       {},
       {},
       {},
       "bob"},
      {3,
       "Flat in Athens",
       ListingType::Property,
       {},
       {},
       "EUR",
       1500,
       "GR",
       "Greece",
       "Athens",
       80.0,
       2,
       1,
       4.5,
       true,
       "carol"},
      {4,
       "House with garden",
       ListingType::Property,
       {},
       {},
       "USD",
       300000,
       "US",
       "United States",
       "Austin",
       150.0,
       4,
       2,
       3.0,
       false,
       "dave"},
      {5,
       "Plumbing repairs",
       ListingType::Service,
       {},
       {},
       "EUR",
       50,
       "DE",
       "Germany",
       "Munich",
       {},
       {},
       {},
       {},
       {},
       "alice"},
      {6,
       "Web design",
       ListingType::Service,
       {},
       {},
       "USD",
       2000,
       "US",
       "United States",
       "Austin",
       {},
       {},
       {},
       0.0,
       {},
       "erin"},
      {7,
       "Land plot",
       ListingType::Property,
       {},
       {},
       "EUR",
       100,
       "GR",
       "Greece",
       "\xce\x9a\xce\x91\xce\x9b\xce\x91\xce\x9c\xce\x9f\xce\xa3",
       {},
       {},
       {},
       {},
       {},
       "carol"},
      {10,
       "Phone case",
       ListingType::Product,
       Category::Accessory,
       Condition::New,
       "EUR",
       15,
       "DE",
       "Germany",
       "berlin",
       {},
       {},
       {},
       {},
       {},
       "bob"},
  };
  std::vector<ListingSummary> listings;
  for (const CatalogueEntry& e : entries) {
    // The payload starts from the laptop fixture, so every member on which a test depends is
    // overwritten here, the description included: text left from the fixture could match a query.
    contract::ListingPayload payload = laptop_payload(e.owner, e.title);
    payload.listing_type = e.type;
    payload.category = e.category;
    payload.condition = e.condition;
    payload.price = {e.currency, e.amount};
    payload.location.country_code = e.country_code;
    payload.location.country_name = e.country_name;
    payload.location.city = e.city;
    payload.area_sqm = e.area;
    payload.bedrooms = e.bedrooms;
    payload.bathrooms = e.bathrooms;
    payload.description = "Good condition";
    // Ids are padded to six digits so that their text order is the numeric order: 7 gives
    // lst_000007 and 10 gives lst_000010. The padding fits numbers below 100.
    ListingSummary listing = listing_summary(
        (e.number < 10 ? "lst_00000" : "lst_0000") + std::to_string(e.number), payload);
    listing.seller_rating = e.rating;
    listing.seller_verified = e.verified;
    listings.push_back(listing);
  }
  // Indexes are one below the catalogue number, so listings[2] is number 3. An entry inserted
  // further up would shift these extra values to the wrong listings.
  listings[2].listing.property_transaction_type = contract::PropertyTransactionType::Rent;
  listings[2].listing.property_sub_type = contract::PropertySubType::Apartment;
  listings[3].listing.property_transaction_type = contract::PropertyTransactionType::Sale;
  listings[3].listing.property_sub_type = contract::PropertySubType::House;
  listings[3].status = contract::ListingStatus::Sold;
  listings[3].version = 3;
  listings[4].listing.service_type = contract::ServiceType::Local;
  // Puts Berlin in the text of a listing whose city is Munich: a query for it finds number 5, but
  // the city filter must not.
  listings[4].listing.description = "Fast help in Berlin and around";
  listings[5].listing.service_type = contract::ServiceType::Online;
  listings[6].listing.property_transaction_type = contract::PropertyTransactionType::Sale;
  listings[6].listing.property_sub_type = contract::PropertySubType::Land;
  // Versions 3 and 2 on numbers 4 and 7 put them ahead of the rest under Newest.
  listings[6].version = 2;
  return listings;
}

// The catalogue's numbers of the listings, in order.
std::vector<int> numbers_of(const std::vector<ListingSummary>& listings) {
  std::vector<int> numbers;
  for (const ListingSummary& listing : listings) {
    // Skips "lst_" and reads the rest as a decimal number, so lst_000010 gives 10. An id with
    // another prefix would throw or give a wrong number.
    numbers.push_back(std::stoi(listing.listing_id.substr(4)));
  }
  return numbers;
}

// The candidates hold pointers into the given vector, which must therefore outlive them and must
// not be resized or reordered while they are in use.
std::vector<SearchCandidate> candidates_of(const std::vector<ListingSummary>& listings) {
  std::vector<SearchCandidate> candidates;
  for (const ListingSummary& listing : listings) candidates.push_back({&listing});
  return candidates;
}

TEST(ListingFilter, KeepsTheListingsThatMeetEveryGivenCondition) {
  // Each case changes a fresh request and lists the numbers that remain. A listing without a value
  // fails any bound on it: a maximum area of 100 keeps only number 3 with its 80, not the listings
  // without an area, and a minimum of -5 bedrooms still keeps only 3 and 4.
  const struct {
    const char* name;
    std::function<void(SearchRequest&)> set;
    std::vector<int> kept;
  } cases[] = {
      {"no filter", [](SearchRequest&) {}, {1, 2, 3, 4, 5, 6, 7, 10}},
      {"query, order, paging and near-me filter nothing",
       [](SearchRequest& r) {
         // These members serve ranking and paging or are ignored by the filter; even a query that
         // matches nothing and a cursor in the middle leave all eight listings.
         r.query = "nothing matches";
         r.sort_by = SearchSort::PriceDesc;
         r.cursor = "lst_000003";
         r.is_near_me = true;
         r.user_latitude = 0.0;
         r.user_longitude = 0.0;
         r.radius_km = 1.0;
       },
       {1, 2, 3, 4, 5, 6, 7, 10}},
      {"category", [](SearchRequest& r) { r.category = Category::Laptop; }, {1}},
      {"condition", [](SearchRequest& r) { r.condition = contract::Condition::New; }, {2, 10}},
      {"status", [](SearchRequest& r) { r.status = contract::ListingStatus::Sold; }, {4}},
      {"listing type", [](SearchRequest& r) { r.listing_type = ListingType::Service; }, {5, 6}},
      {"currency",
       [](SearchRequest& r) { r.price = contract::SearchPriceFilter{.currency = "USD"}; },
       {4, 6}},
      {"inclusive amount bounds",
       [](SearchRequest& r) {
         // Both bounds are met exactly, by number 7 at 100 and number 3 at 1500, and both listings
         // stay.
         r.price = contract::SearchPriceFilter{.min_amount = 100.0, .max_amount = 1500.0};
       },
       {1, 2, 3, 7}},
      {"empty price filter",
       [](SearchRequest& r) { r.price = contract::SearchPriceFilter{}; },
       {1, 2, 3, 4, 5, 6, 7, 10}},
      {"country code",
       [](SearchRequest& r) { r.location = contract::SearchLocationFilter{.country_code = "DE"}; },
       {1, 2, 5, 10}},
      {"country code is exact",
       [](SearchRequest& r) { r.location = contract::SearchLocationFilter{.country_code = "de"}; },
       {}},
      {"city part",
       [](SearchRequest& r) { r.location = contract::SearchLocationFilter{.city = "ber"}; },
       {1, 2, 10}},
      {"city in capitals",
       [](SearchRequest& r) { r.location = contract::SearchLocationFilter{.city = "BERLIN"}; },
       {1, 2, 10}},
      {"empty city",
       [](SearchRequest& r) { r.location = contract::SearchLocationFilter{.city = ""}; },
       {1, 2, 3, 4, 5, 6, 7, 10}},
      {"Greek city lowered with final sigma",
       [](SearchRequest& r) {
         r.location = contract::SearchLocationFilter{
             .city = "\xce\xba\xce\xb1\xce\xbb\xce\xb1\xce\xbc\xce\xbf\xcf\x82"};
       },
       {7}},
      {"Greek city with medial sigma at the end",
       [](SearchRequest& r) {
         // Differs from the case before only in its last byte and finds nothing, so the two
         // lower-case forms of sigma are not treated as equal.
         r.location = contract::SearchLocationFilter{
             .city = "\xce\xba\xce\xb1\xce\xbb\xce\xb1\xce\xbc\xce\xbf\xcf\x83"};
       },
       {}},
      {"service type",
       [](SearchRequest& r) { r.service_type = contract::ServiceType::Local; },
       {5}},
      {"transaction type",
       [](SearchRequest& r) {
         r.property_transaction_type = contract::PropertyTransactionType::Sale;
       },
       {4, 7}},
      {"sub-type",
       [](SearchRequest& r) { r.property_sub_type = contract::PropertySubType::Apartment; },
       {3}},
      {"min area", [](SearchRequest& r) { r.min_area_sqm = 100.0; }, {4}},
      {"max area needs an area", [](SearchRequest& r) { r.max_area_sqm = 100.0; }, {3}},
      {"min bedrooms", [](SearchRequest& r) { r.min_bedrooms = 2; }, {3, 4}},
      {"negative min bedrooms needs bedrooms",
       [](SearchRequest& r) { r.min_bedrooms = -5; },
       {3, 4}},
      {"min bathrooms", [](SearchRequest& r) { r.min_bathrooms = 2; }, {4}},
      {"owner", [](SearchRequest& r) { r.owner_id = "alice"; }, {1, 5}},
      {"min rating, inclusive", [](SearchRequest& r) { r.min_seller_rating = 3.0; }, {1, 3, 4}},
      {"min rating needs a rating",
       [](SearchRequest& r) { r.min_seller_rating = 0.0; },
       {1, 3, 4, 6}},
      {"verified only", [](SearchRequest& r) { r.is_verified_seller_only = true; }, {1, 3}},
      {"verified only false",
       [](SearchRequest& r) { r.is_verified_seller_only = false; },
       {1, 2, 3, 4, 5, 6, 7, 10}},
      {"conditions combine",
       [](SearchRequest& r) {
         // The type leaves 3, 4 and 7, the bedrooms drop 7, which has none given, and the currency
         // drops 4, which is in USD.
         r.listing_type = ListingType::Property;
         r.min_bedrooms = 2;
         r.price = contract::SearchPriceFilter{.currency = "EUR"};
       },
       {3}},
  };
  const std::vector<ListingSummary> listings = catalogue();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SearchRequest request;
    c.set(request);
    const ListingFilter filter(request);
    std::vector<ListingSummary> kept;
    for (const ListingSummary& listing : listings) {
      if (filter.matches(listing)) kept.push_back(listing);
    }
    EXPECT_EQ(numbers_of(kept), c.kept);
  }
}

TEST(RankAndPage, OrdersByEverySortWithTiesBrokenByListingId) {
  // Without a query all relevance scores are equal, and the titles decide, from "Flat in Athens"
  // to "Web design". With "berlin laptop", number 1 scores 18 + 30 = 48 and leads, while number 5
  // has Berlin only in its description and follows 2 and 10. A missing rating ranks as 0.0, level
  // with number 6. Prices are compared without regard to currency. Per square metre, number 10
  // costs 15 / 0.01 = 1500 and so comes before number 4 with 300000 / 150 = 2000.
  const struct {
    SearchSort sort_by;
    const char* query;
    std::vector<int> order;
  } cases[] = {
      {SearchSort::Relevance, nullptr, {3, 1, 4, 7, 2, 10, 5, 6}},
      {SearchSort::Relevance, "berlin laptop", {1, 2, 10, 5, 3, 4, 7, 6}},
      {SearchSort::Newest, nullptr, {4, 7, 1, 2, 3, 5, 6, 10}},
      {SearchSort::PriceAsc, nullptr, {10, 5, 7, 2, 1, 3, 6, 4}},
      {SearchSort::PriceDesc, nullptr, {4, 6, 3, 1, 2, 7, 5, 10}},
      {SearchSort::RatingHighest, nullptr, {1, 3, 4, 2, 5, 6, 7, 10}},
      {SearchSort::RatingLowest, nullptr, {2, 5, 6, 7, 10, 4, 1, 3}},
      {SearchSort::PricePerSqmAsc, nullptr, {3, 10, 4, 5, 7, 2, 1, 6}},
      {SearchSort::PricePerSqmDesc, nullptr, {6, 1, 2, 7, 5, 4, 10, 3}},
      // The query ranks only under relevance.
      {SearchSort::PriceAsc, "house", {10, 5, 7, 2, 1, 3, 6, 4}},
  };
  std::vector<ListingSummary> listings = catalogue();
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(json::to_text(c.sort_by)) + " " + (c.query ? c.query : ""));
    SearchRequest request{.sort_by = c.sort_by};
    if (c.query) request.query = c.query;
    // The order must not depend on the order in which candidates arrive, so each case also runs
    // with them reversed.
    for (bool reversed : {false, true}) {
      SCOPED_TRACE(reversed ? "candidates reversed" : "candidates in id order");
      std::vector<ListingSummary> given = listings;
      if (reversed) std::reverse(given.begin(), given.end());
      // No limit is set and the default page holds 20, so all eight listings fit and no next
      // cursor may appear.
      const contract::SearchResponse response =
          rank_and_page(candidates_of(given), request, kInMemoryPageSizes);
      EXPECT_EQ(numbers_of(response.items), c.order);
      EXPECT_EQ(response.applied_sort_by, c.sort_by);
      EXPECT_FALSE(response.next_cursor);

      // The full sort has to give the same order as the ranked page. It comes after the call
      // because it moves the listings to which the candidates pointed.
      sort_listings(given, c.sort_by, tokenize_query(c.query ? c.query : ""));
      EXPECT_EQ(numbers_of(given), c.order);
    }
  }
}

TEST(PageRankedListings, CutsPagesWithEachBackEndsSizes) {
  // Ids run from "1001" to "1250", so a listing's position can be read from its id: 1000 + n
  // stands at index n - 1.
  std::vector<ListingSummary> ranked;
  for (int i = 1; i <= 250; ++i) {
    ranked.push_back(listing_summary(std::to_string(1000 + i), laptop_payload("o", "t")));
  }
  // The next cursor is the id of the last listing on the page, and is set only if more follow.
  // After "1230", 20 listings remain: a limit of 19 ends at "1249" and returns it, while 20
  // reaches the end and returns none. Limits above the cap are cut to it, a limit of 0 gives an
  // empty page without a cursor, and an unknown cursor starts again from the first listing.
  const struct {
    const char* name;
    PageSizes sizes;
    std::optional<std::uint32_t> limit;
    std::optional<std::string> cursor;
    std::size_t first;  // index of the first listing on the page
    std::size_t count;
    std::optional<std::string> next_cursor;
  } cases[] = {
      {"memory default", kInMemoryPageSizes, {}, {}, 0, 20, "1020"},
      {"memory cap", kInMemoryPageSizes, 500, {}, 0, 50, "1050"},
      {"database default", kPostgresPageSizes, {}, {}, 0, 50, "1050"},
      {"database cap", kPostgresPageSizes, 500, {}, 0, 200, "1200"},
      {"limit 0", kPostgresPageSizes, 0, {}, 0, 0, {}},
      {"limit 1", kInMemoryPageSizes, 1, {}, 0, 1, "1001"},
      {"after a cursor", kInMemoryPageSizes, 30, "1230", 230, 20, {}},
      {"exactly one page left", kInMemoryPageSizes, 20, "1230", 230, 20, {}},
      {"one more than a page left", kInMemoryPageSizes, 19, "1230", 230, 19, "1249"},
      {"cursor on the last", kInMemoryPageSizes, {}, "1250", 0, 0, {}},
      {"unknown cursor", kInMemoryPageSizes, 3, "lst_999999", 0, 3, "1003"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const SearchRequest request{.limit = c.limit, .cursor = c.cursor};
    const contract::SearchResponse response = page_ranked_listings(ranked, request, c.sizes);
    // Stops here on a wrong size, because front() below needs at least one listing.
    ASSERT_EQ(response.items.size(), c.count);
    if (c.count > 0) {
      EXPECT_EQ(response.items.front().listing_id, ranked[c.first].listing_id);
    }
    EXPECT_EQ(response.next_cursor, c.next_cursor);
  }
}

// rank_and_page finds the page without sorting everything; it must answer exactly as the
// plain sort followed by the paging step, including for NaN numbers, ties and ids that occur
// twice (a database join can return a listing twice).
TEST(RankAndPage, AnswersAsSortingAndPagingWouldForRandomSearches) {
  // The fixed seed repeats the same rounds on each run with the same standard library, so a
  // failing round can be found again by its number.
  std::mt19937 random(20260301);
  const auto pick = [&](auto const& options) {
    // The distribution includes both of its bounds, hence the - 1.
    return options[std::uniform_int_distribution<std::size_t>(0, std::size(options) - 1)(random)];
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The pools are small and hold near-equal values, so ties in title, price and rating are
  // frequent; they are what the quick route could get wrong.
  const char* titles[] = {"a", "b", "A", "ab", "ba", "b a"};
  const double amounts[] = {1.0, 2.0, 2.0, -0.0, 0.0, nan, 1e300};
  const std::optional<double> areas[] = {std::nullopt, 0.0, 2.0, nan, 50.0};
  const std::optional<double> ratings[] = {std::nullopt, 0.0, 4.5, nan};
  const char* queries[] = {nullptr, "", "a", "b a", "A B ab"};
  const std::optional<std::uint32_t> limits[] = {std::nullopt, 0, 1, 3, 100};
  const SearchSort sorts[] = {
      SearchSort::Relevance,      SearchSort::Newest,          SearchSort::PriceAsc,
      SearchSort::PriceDesc,      SearchSort::RatingHighest,   SearchSort::RatingLowest,
      SearchSort::PricePerSqmAsc, SearchSort::PricePerSqmDesc,
  };
  // Small pages, so that up to 30 listings often need more than one.
  const PageSizes sizes{5, 8};

  for (int round = 0; round < 400; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const bool unique_ids = round % 2 == 0;
    const std::size_t count = std::uniform_int_distribution<std::size_t>(0, 30)(random);
    std::vector<ListingSummary> listings;
    for (std::size_t i = 0; i < count; ++i) {
      contract::ListingPayload payload = laptop_payload("owner", pick(titles));
      payload.price.amount = pick(amounts);
      payload.area_sqm = pick(areas);
      payload.sku = std::to_string(i);  // tells rows apart
      // Even rounds number the rows in turn. Odd rounds draw from ten ids, so several rows can
      // share one id.
      const std::size_t id =
          unique_ids ? i : std::uniform_int_distribution<std::size_t>(0, 9)(random);
      ListingSummary listing = listing_summary("lst_" + std::to_string(100 + id), payload);
      listing.seller_rating = pick(ratings);
      listing.version = std::uniform_int_distribution<std::uint64_t>(1, 3)(random);
      listings.push_back(listing);
    }
    SearchRequest request{.sort_by = pick(sorts), .limit = pick(limits)};
    // A null choice leaves the query unset, while "" sets an empty one; both have to rank as
    // having no tokens.
    if (const char* query = pick(queries)) request.query = query;
    // 0 to 9 give a cursor of the form used for the ids, which may or may not be present, 10 gives
    // one that no row has, and 11 and 12 leave the cursor unset.
    const int cursor_choice = std::uniform_int_distribution<int>(0, 12)(random);
    if (cursor_choice < 10) request.cursor = "lst_" + std::to_string(100 + cursor_choice);
    if (cursor_choice == 10) request.cursor = "lst_missing";

    std::vector<ListingSummary> sorted = listings;
    sort_listings(sorted, request.sort_by, tokenize_query(request.query.value_or("")));
    const contract::SearchResponse expected = page_ranked_listings(sorted, request, sizes);
    // Rows are compared by sku, because ids can repeat and a NaN is not equal even to itself, so
    // comparing whole listings could fail for identical pages. Every row was given a sku above, so
    // the dereference holds.
    const auto rows = [](const contract::SearchResponse& response) {
      std::vector<std::string> skus;
      for (const ListingSummary& listing : response.items) skus.push_back(*listing.listing.sku);
      return skus;
    };

    // The candidates go in unsorted, in the order drawn. Rows with the same id and equal keys must
    // come out in that order, as they do from the stable sort.
    const contract::SearchResponse actual = rank_and_page(candidates_of(listings), request, sizes);
    EXPECT_EQ(rows(actual), rows(expected));
    EXPECT_EQ(actual.next_cursor, expected.next_cursor);
    EXPECT_EQ(actual.applied_sort_by, request.sort_by);

    // Only with unique ids does the result not depend on the input order; rows that compare equal
    // keep the order given, so shuffling them could rightly change the page.
    if (unique_ids) {
      std::vector<ListingSummary> shuffled = listings;
      std::shuffle(shuffled.begin(), shuffled.end(), random);
      const contract::SearchResponse reshuffled =
          rank_and_page(candidates_of(shuffled), request, sizes);
      EXPECT_EQ(rows(reshuffled), rows(expected));
      EXPECT_EQ(reshuffled.next_cursor, expected.next_cursor);
    }
  }
}

}  // namespace
}  // namespace repositories
