/*
 * Compares the SQL text and parameters that listing_search_statement builds from a search request
 * with expected ones, as strings and without running them. tail_of cuts off the select list and
 * turns the parameters into texts; the tests assemble the expected remainder from the join
 * constants, page_end() and small builders that number the placeholders. The near-me cases also
 * cover which way of reading a search gets with each kind of index. The last test compares the
 * keys from near_me_race_key for requests that differ in one part.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "repositories/postgres/listing_search_query.hpp"

namespace repositories {
namespace {

// This join and the two below stand inside the page and appear only when a filter needs their
// table: min_bedrooms alone brings in property_listings and nothing else. Each starts with a space
// because the pieces are simply strung together.
constexpr std::string_view kSellerJoin = " LEFT JOIN seller_accounts s ON l.owner_id = s.owner_id";
constexpr std::string_view kServiceJoin =
    " LEFT JOIN service_listings sl ON l.listing_id = sl.listing_id";
constexpr std::string_view kPropertyJoin =
    " LEFT JOIN property_listings pl ON l.listing_id = pl.listing_id";

// The statement picks the page of listings first and joins the detail rows of those alone.
constexpr std::string_view kPageFrom = " FROM (SELECT l.* FROM listings l";

// The page, then the lookups of each listing's seller, service and property rows.
std::string page_end() {
  // Closes the subquery that kPageFrom opens and names it l again, so references to l work outside
  // as well as inside. LEFT JOIN with ON true keeps a listing that has no seller, service or
  // property row. OFFSET 0 keeps PostgreSQL from merging the lookup into the outer query.
  return ") l"
         " LEFT JOIN LATERAL (SELECT * FROM seller_accounts s WHERE l.owner_id = s.owner_id "
         "OFFSET 0) s ON true"
         " LEFT JOIN LATERAL (SELECT * FROM service_listings sl WHERE l.listing_id = "
         "sl.listing_id OFFSET 0) sl ON true"
         " LEFT JOIN LATERAL (SELECT * FROM property_listings pl WHERE l.listing_id = "
         "pl.listing_id OFFSET 0) pl ON true";
}

// The statement text after the page's FROM and the parameters' texts.
struct Tail {
  std::string text;
  // In placeholder order: params[0] is the value of $1.
  std::vector<std::string> params;
};

// Builds the statement for the coordinate-box index, so its callers test that form; the form with
// the index of positions is tested on the full text.
Tail tail_of(const contract::SearchRequest& request) {
  const SqlStatement statement = listing_search_statement(request, NearMeIndex::kCoordinateBoxes);
  const auto from = statement.text.find(kPageFrom);
  EXPECT_NE(from, std::string::npos) << statement.text;
  Tail tail{statement.text.substr(from + kPageFrom.size()), {}};
  for (const pg::Param& param : statement.params) {
    // A parameter without a value shows as the text NULL, which keeps the positions of the others.
    tail.params.push_back(param.value().value_or("NULL"));
  }
  return tail;
}

TEST(ListingSearchStatement, SelectsTheListingColumnsThenConditionsOrderAndLimit) {
  const SqlStatement plain = listing_search_statement({}, NearMeIndex::kCoordinateBoxes);
  // Searching backwards from position 0 can only match at the very start, so this tests a prefix.
  EXPECT_EQ(plain.text.rfind("SELECT l.listing_id, l.owner_id, ", 0), 0u);
  // An empty request has no WHERE and no ORDER BY, and its limit defaults to 50. The detail
  // lookups are there even so.
  EXPECT_EQ(tail_of({}).text, " LIMIT 50" + page_end());
  EXPECT_TRUE(plain.params.empty());

  struct Case {
    const char* what;
    contract::SearchRequest request;
    std::string text;  // the page's joins, conditions and limit
    std::vector<std::string> params;
  };
  // Placeholders are numbered as the conditions are written, so a new condition in the middle
  // shifts the later ones. Verified-only takes no number, which is why owner_id is $18 right after
  // the rating's $17. Whole numbers lose their fraction: 20.0 is sent as 20 and 90.5 stays. The
  // city is lower-cased before it is bound, beyond ASCII too, and lower() is applied again in SQL.
  const Case cases[] = {
      {"conditions in a fixed order, whatever the request's",
       {.category = contract::Category::Laptop, .min_bedrooms = 2},
       std::string(kPropertyJoin) + " WHERE category = $1 AND pl.bedrooms >= $2 LIMIT 50",
       {"laptop", "2"}},
      {"every filter",
       {.category = contract::Category::VehiclePart,
        .condition = contract::Condition::Refurbished,
        .price = contract::SearchPriceFilter{"EUR", 1.5, 20.0},
        .location = contract::SearchLocationFilter{"DE", "BERL\xC4\xB0N"},
        .status = contract::ListingStatus::Active,
        .min_seller_rating = 4.5,
        .is_verified_seller_only = true,
        .listing_type = contract::ListingType::Property,
        .service_type = contract::ServiceType::Online,
        .property_transaction_type = contract::PropertyTransactionType::Rent,
        .property_sub_type = contract::PropertySubType::Apartment,
        .min_bedrooms = 1,
        .min_bathrooms = 2,
        .min_area_sqm = 30.0,
        .max_area_sqm = 90.5,
        .owner_id = "owner"},
       std::string(kSellerJoin) + std::string(kServiceJoin) + std::string(kPropertyJoin) +
           " WHERE category = $1 AND \"condition\" = $2 AND l.status = $3 AND l.listing_type = $4 "
           "AND price_currency = $5 AND price_amount >= $6 AND price_amount <= $7 "
           "AND country_code = $8 AND lower(city) = lower($9) AND sl.service_type = $10 "
           "AND pl.property_transaction_type = $11 AND pl.property_sub_type = $12 "
           "AND pl.area_sqm >= $13 AND pl.area_sqm <= $14 AND pl.bedrooms >= $15 "
           "AND pl.bathrooms >= $16 AND s.seller_rating >= $17 AND s.verified_at IS NOT NULL "
           "AND l.owner_id = $18 LIMIT 50",
       {"vehicle_part", "refurbished", "active", "property", "EUR", "1.5", "20", "DE",
        "berli\xCC\x87n", "online", "rent", "apartment", "30", "90.5", "1", "2", "4.5", "owner"}},
      {"verified-only false sets nothing", {.is_verified_seller_only = false}, " LIMIT 50", {}},
      {"near me without a longitude sets nothing",
       {.is_near_me = true, .user_latitude = 52.5},
       " LIMIT 50",
       {}},
      {"the limit is written as digits and capped", {.limit = 1000}, " LIMIT 200", {}},
      {"a zero limit", {.limit = 0}, " LIMIT 0", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Tail tail = tail_of(c.request);
    EXPECT_EQ(tail.text, c.text + page_end());
    EXPECT_EQ(tail.params, c.params);
  }
}

TEST(ListingSearchStatement, NearMeAddsTheRadiusConditionAndTheDistanceOrder) {
  // Great-circle distance in kilometres, with $N where a parameter goes. LEAST and GREATEST hold
  // the cosine within -1 and 1: rounding can push it slightly outside when the two points
  // coincide, and acos would then raise an error.
  const std::string distance =
      "6371 * acos(LEAST(1.0, GREATEST(-1.0, sin(radians($N)) * sin(radians(l.latitude)) + "
      "cos(radians($N)) * cos(radians(l.latitude)) * cos(radians(l.longitude) - "
      "radians($N)))))";
  const auto numbered = [&](int first) {
    std::string text = distance;
    // Replaces one $N per turn and ends when none is left. numbered(2) gives $2, $3 and $4: the
    // latitude twice, then the longitude.
    for (int n = first; text.find("$N") != std::string::npos; ++n) {
      text.replace(text.find("$N"), 2, "$" + std::to_string(n));
    }
    return text;
  };
  // Ends in an open parenthesis that each expected text closes after the radius parameter.
  // PostgreSQL sorts NaN above Infinity, so the upper bounds shut out NaN along with the infinite
  // values.
  const std::string radius =
      "l.latitude IS NOT NULL AND l.longitude IS NOT NULL AND l.latitude > '-Infinity' AND "
      "l.latitude < 'Infinity' AND l.longitude > '-Infinity' AND l.longitude < 'Infinity' AND "
      "(l.geolocation_opt_out IS NULL OR l.geolocation_opt_out = false) AND (";
  // The same order stands twice, with the same placeholders: inside to choose the nearest listings
  // for the page, outside because a join does not promise to keep the order of its input. The
  // listing_id settles equal distances.
  const auto ordered = [&](int first) {
    const std::string order = " ORDER BY " + numbered(first) + " ASC, l.listing_id";
    return order + " LIMIT 50" + page_end() + order;
  };

  // A box takes four parameters: south, north, west and east. The closing terms let listings with
  // coordinates outside the usual ranges through, so that the distance condition decides about
  // them and not the box.
  const auto boxes = [](int first, int count) {
    std::string text = "(";
    for (int n = first; n < first + 4 * count; n += 4) {
      text += "l.latitude BETWEEN $" + std::to_string(n) + " AND $" + std::to_string(n + 1) +
              " AND l.longitude BETWEEN $" + std::to_string(n + 2) + " AND $" +
              std::to_string(n + 3) + " OR ";
    }
    return text + "l.latitude NOT BETWEEN -90 AND 90 OR l.longitude NOT BETWEEN -180 AND 180)";
  };

  const Tail alone =
      tail_of({.is_near_me = true, .user_latitude = 52.5, .user_longitude = 13.25, .radius_km = 5});
  // The numbers run on from piece to piece: distance $1 to $3, radius $4, box $5 to $8 and order
  // $9 to $11.
  EXPECT_EQ(alone.text,
            " WHERE " + radius + numbered(1) + " <= $4) AND " + boxes(5, 1) + ordered(9));
  // The lines below index into the list, so its length of 3 + 1 + 4 + 3 is settled first.
  ASSERT_EQ(alone.params.size(), 11u);
  // The request asks for a radius_km of 5, yet $4 is 50.
  EXPECT_EQ(std::vector<std::string>(alone.params.begin(), alone.params.begin() + 4),
            (std::vector<std::string>{"52.5", "52.5", "13.25", "50"}));
  // South, north, west and east of the 50 km circle; the radius sets nothing.
  const double box[] = {52.05, 52.95, 12.51, 13.99};
  // 50 km is about 0.45 degrees of latitude, giving 52.05 and 52.95. A degree of longitude shrinks
  // with the cosine of the latitude, about 0.61 here, so the circle reaches 0.74 degrees to each
  // side of 13.25.
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(std::stod(alone.params[4 + i]), box[i], 0.01) << i;
  EXPECT_EQ(std::vector<std::string>(alone.params.begin() + 8, alone.params.end()),
            (std::vector<std::string>{"52.5", "52.5", "13.25"}));

  const Tail after_filter =
      tail_of({.is_near_me = true, .user_latitude = 1.0, .user_longitude = 2.0, .owner_id = "o"});
  // The owner condition takes $1 and moves everything after it up by one: distance from $2, radius
  // $5, box from $6 and order from $10.
  EXPECT_EQ(after_filter.text, " WHERE l.owner_id = $1 AND " + radius + numbered(2) +
                                   " <= $5) AND " + boxes(6, 1) + ordered(10));

  // Across the antimeridian two boxes; a caller's point outside the ranges of latitude and
  // longitude gets none.
  const Tail across = tail_of({.is_near_me = true, .user_latitude = 0.0, .user_longitude = -179.9});
  // The circle reaches from about -180.35 to -179.45, so the part beyond -180 needs a box of its
  // own near 180. Two boxes use $5 to $12 and the order starts at $13.
  EXPECT_EQ(across.text,
            " WHERE " + radius + numbered(1) + " <= $4) AND " + boxes(5, 2) + ordered(13));
  const Tail beyond = tail_of({.is_near_me = true, .user_latitude = 0.0, .user_longitude = 181});
  // A longitude of 181 leaves out the box condition altogether, its out-of-range terms included,
  // so the order follows directly at $5.
  EXPECT_EQ(beyond.text, " WHERE " + radius + numbered(1) + " <= $4)" + ordered(5));

  // With the index of positions, every filter reads it nearest first, but a circle across the
  // antimeridian or near a pole reads the boxes.
  const auto reads_positions = [](double latitude, double longitude,
                                  contract::SearchRequest request) {
    // The request is a copy, so the point can be set without touching the caller's filters.
    request.is_near_me = true;
    request.user_latitude = latitude;
    request.user_longitude = longitude;
    // The <-> operator is PostgreSQL's distance between points, and its presence in the text marks
    // a statement that reads nearest first.
    const bool nearest_first =
        listing_search_statement(request, NearMeIndex::kPositions).text.find(" <-> point(") !=
        std::string::npos;
    // Only a search that can read nearest first races its reads.
    EXPECT_EQ(near_me_race_key(request, NearMeIndex::kPositions).has_value(), nearest_first);
    EXPECT_FALSE(near_me_race_key(request, NearMeIndex::kCoordinateBoxes));
    return nearest_first;
  };
  EXPECT_TRUE(reads_positions(52.5, 13.25, {.category = contract::Category::Laptop}));
  EXPECT_TRUE(reads_positions(52.5, 13.25, {.location = contract::SearchLocationFilter{"DE", {}}}));
  EXPECT_TRUE(reads_positions(-33.9, 151.2, {.min_bedrooms = 2}));
  EXPECT_TRUE(reads_positions(-84.0, 170.0, {}));
  // At latitude 84 the circle spans about 4.3 degrees to each side. From 170 that ends near 174.3,
  // which is still in range; from 179.9 it passes 180.
  EXPECT_FALSE(reads_positions(-84.0, 179.9, {}));
  EXPECT_FALSE(reads_positions(0.0, -179.9, {}));
  // This circle ends near latitude 85.45 and does not touch the pole, yet it reads the boxes: near
  // a pole begins before the circle gets there.
  EXPECT_FALSE(reads_positions(85.0, 10.0, {}));
  // One text for every caller read nearest first, so that it is prepared once: without a
  // condition on the listing, and with one.
  for (const contract::SearchRequest& filters :
       {contract::SearchRequest{.min_bedrooms = 2},
        contract::SearchRequest{.category = contract::Category::Laptop, .min_bedrooms = 2}}) {
    // Changes only the point, so a coordinate written into the text instead of being bound would
    // make the two texts below differ.
    const auto text_at = [&](double latitude, double longitude) {
      contract::SearchRequest request = filters;
      request.is_near_me = true;
      request.user_latitude = latitude;
      request.user_longitude = longitude;
      return listing_search_statement(request, NearMeIndex::kPositions).text;
    };
    EXPECT_EQ(text_at(52.5, 13.25), text_at(-71.25, -120.5));
  }
}

// The winner of a race is remembered for the whole search: a search that differs from it in its
// point, in any condition's value or in its page races again; the same search, whatever the
// cursor or order asked for, finds it.
TEST(NearMeRaceKey, EveryPartOfTheSearchKeysItsWinner) {
  // The cases start from this search and change one part each. The location has to be set, since
  // two of them write through it.
  const contract::SearchRequest base{
      .category = contract::Category::Laptop,
      .condition = contract::Condition::Used,
      .location = contract::SearchLocationFilter{.country_code = "DE", .city = "Berlin"},
      .min_seller_rating = 4.5,
      .service_type = contract::ServiceType::Online,
      .limit = 10,
      .is_near_me = true,
      .user_latitude = 52.5,
      .user_longitude = 13.25};
  // value() throws if the search has no key. The base point and the slightly moved ones lie far
  // from the poles and the antimeridian, so they have one.
  const auto key = [](const contract::SearchRequest& request) {
    return near_me_race_key(request, NearMeIndex::kPositions).value();
  };
  // Works on a fresh copy of the base, so changes do not add up from case to case.
  const auto with = [&](auto change) {
    contract::SearchRequest request = base;
    change(request);
    return request;
  };
  EXPECT_EQ(key(base), key(with([](auto& r) { r.cursor = "lst_1"; })));
  // Verified-only binds no parameter and the limit is written into the statement as digits, so a
  // key made from the parameter values alone would miss both. The owner stands for a condition
  // that the base does not have at all.
  const std::pair<const char*, contract::SearchRequest> cases[] = {
      {"the latitude", with([](auto& r) { r.user_latitude = 52.6; })},
      {"the longitude", with([](auto& r) { r.user_longitude = 13.3; })},
      {"the category", with([](auto& r) { r.category = contract::Category::Camera; })},
      {"the condition", with([](auto& r) { r.condition = contract::Condition::New; })},
      {"the city", with([](auto& r) { r.location->city = "Potsdam"; })},
      {"the country", with([](auto& r) { r.location->country_code = "AT"; })},
      {"the seller's rating", with([](auto& r) { r.min_seller_rating = 4.6; })},
      {"the service type", with([](auto& r) { r.service_type = contract::ServiceType::Local; })},
      {"another condition", with([](auto& r) { r.owner_id = "owner-1"; })},
      {"verified sellers only", with([](auto& r) { r.is_verified_seller_only = true; })},
      {"the page size", with([](auto& r) { r.limit = 50; })},
  };
  for (const auto& [what, request] : cases) {
    SCOPED_TRACE(what);
    // Each key is compared with that of the base, not with those of the other cases.
    EXPECT_NE(key(request), key(base));
  }
}

}  // namespace
}  // namespace repositories
