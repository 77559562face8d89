#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <functional>
#include <limits>
#include <memory>
#include <numbers>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "pg/support/database_fixture.hpp"
#include "repositories/postgres/listing_search_query.hpp"
#include "repositories/postgres/listing_search_run.hpp"
#include "repositories/postgres/near_me_box.hpp"
#include "repositories/postgres/near_me_counts.hpp"
#include "repositories/postgres/near_me_read_choice.hpp"
#include "repositories/postgres/pg_listing_repository.hpp"
#include "repositories/postgres/pool_statement.hpp"
#include "repositories/postgres/storage_error.hpp"

namespace repositories {
namespace {

constexpr double kRadiansPerDegree = std::numbers::pi / 180.0;

TEST(NearMeCounts, RemembersEachKeyWhileFreshAndStaysBounded) {
  NearMeCounts counts;
  EXPECT_EQ(counts.enough("a"), std::nullopt);
  counts.remember("a", false);
  counts.remember("b", true);
  EXPECT_EQ(counts.enough("a"), false);
  EXPECT_EQ(counts.enough("b"), true);
  counts.remember("a", true);
  EXPECT_EQ(counts.enough("a"), true);

  // Past the capacity, the oldest counts make room for the new.
  for (std::size_t i = 0; i < NearMeCounts::kCapacity + 10; ++i) {
    counts.remember("key " + std::to_string(i), true);
  }
  EXPECT_EQ(counts.enough("a"), std::nullopt);
  EXPECT_EQ(counts.enough("b"), std::nullopt);
  EXPECT_EQ(counts.enough("key 7"), std::nullopt);
  for (const std::size_t kept :
       {std::size_t{10}, NearMeCounts::kCapacity / 2, NearMeCounts::kCapacity + 9}) {
    EXPECT_EQ(counts.enough("key " + std::to_string(kept)), true) << kept;
  }

  NearMeCounts forgetful(std::chrono::steady_clock::now,
                         std::chrono::steady_clock::duration::zero());
  forgetful.remember("a", true);
  EXPECT_EQ(forgetful.enough("a"), std::nullopt);

  // A count is fresh for a minute from when it was made.
  auto now = std::chrono::steady_clock::time_point();
  NearMeCounts timed([&now] { return now; });
  timed.remember("few", false);
  timed.remember("enough", true);
  now += std::chrono::seconds(59);
  EXPECT_EQ(timed.enough("few"), false);
  timed.remember("enough", true);
  now += std::chrono::seconds(1);
  EXPECT_EQ(timed.enough("few"), std::nullopt);
  EXPECT_EQ(timed.enough("enough"), true);
  now += std::chrono::seconds(59);
  EXPECT_EQ(timed.enough("enough"), std::nullopt);
}

TEST(NearMeBoxes, WidenTowardsThePolesAndSplitAtTheAntimeridian) {
  // 50 km is 0.4497 degrees of latitude.
  const std::vector<CoordinateBox> equator = near_me_boxes(0.0, 10.0, 50.0);
  ASSERT_EQ(equator.size(), 1u);
  EXPECT_NEAR(equator[0].north, 0.4497, 1e-4);
  EXPECT_NEAR(equator[0].east - 10.0, 0.4497, 1e-4);
  const std::vector<CoordinateBox> north = near_me_boxes(80.0, 10.0, 50.0);
  ASSERT_EQ(north.size(), 1u);
  EXPECT_NEAR(north[0].east - 10.0, 0.4497 / std::cos(80.0 * kRadiansPerDegree), 1e-2);

  const std::vector<CoordinateBox> pole = near_me_boxes(89.7, 10.0, 50.0);
  ASSERT_EQ(pole.size(), 1u);
  EXPECT_EQ(pole[0].north, 90.0);
  EXPECT_EQ(pole[0].west, -180.0);
  EXPECT_EQ(pole[0].east, 180.0);

  const std::vector<CoordinateBox> east = near_me_boxes(0.0, 179.9, 50.0);
  ASSERT_EQ(east.size(), 2u);
  EXPECT_EQ(east[0].east, 180.0);
  EXPECT_EQ(east[1].west, -180.0);
  EXPECT_NEAR(east[1].east, -179.9 + 0.4497 - 0.2, 1e-3);

  EXPECT_TRUE(near_me_boxes(90.5, 0.0, 50.0).empty());
  EXPECT_TRUE(near_me_boxes(0.0, -180.5, 50.0).empty());
}

// The point `km` kilometres from (latitude, longitude) towards `bearing` (radians), on the
// sphere of the near-me distance; longitude within [-180, 180].
std::pair<double, double> destination(double latitude, double longitude, double bearing,
                                      double km) {
  const double angle = km / kEarthRadiusKm;
  const double from = latitude * kRadiansPerDegree;
  const double to = std::asin(std::sin(from) * std::cos(angle) +
                              std::cos(from) * std::sin(angle) * std::cos(bearing));
  double east = longitude + std::atan2(std::sin(bearing) * std::sin(angle) * std::cos(from),
                                       std::cos(angle) - std::sin(from) * std::sin(to)) /
                                kRadiansPerDegree;
  if (east > 180.0) east -= 360.0;
  if (east < -180.0) east += 360.0;
  return {to / kRadiansPerDegree, east};
}

std::string array_text(const std::vector<double>& values) {
  std::string text = "{";
  for (const double value : values) {
    if (text.size() > 1) text += ',';
    char digits[32];
    text.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
  }
  return text + "}";
}

// The near-me distance of the statement, from the caller's latitude in $2 and longitude in $3.
constexpr std::string_view kDistance =
    "6371 * acos(LEAST(1.0, GREATEST(-1.0, sin(radians($2)) * sin(radians(l.latitude)) + "
    "cos(radians($2)) * cos(radians(l.latitude)) * cos(radians(l.longitude) - "
    "radians($3)))))";

class NearMeSearch : public pg_test::DatabaseTest {
 protected:
  std::vector<std::string> ids(std::string_view sql, const std::vector<pg::Param>& params) {
    const auto result = execute_on_pool(helper_pool(), sql, params);
    EXPECT_TRUE(result) << result.error().message;
    std::vector<std::string> found;
    for (int i = 0; result && i < result->row_count(); ++i) {
      // The nearest-first read's one row of an empty page holds no listing.
      const auto id = result->row(i).optional<std::string>("listing_id");
      if (id && !*id) continue;
      found.push_back(id ? **id : "?");
    }
    return found;
  }

  // Listings of `owner` at the given places and prices, with ids `owner`, `batch` and their
  // number, so that the order of their ids is known.
  void place(std::string_view owner, std::string_view batch, const std::vector<double>& latitudes,
             const std::vector<double>& longitudes, const std::vector<double>& prices = {}) {
    const std::vector<double> all_ones(latitudes.size(), 1.0);
    ASSERT_TRUE(execute_on_pool(
        helper_pool(),
        "INSERT INTO listings (listing_id, owner_id, schema_version, product_name, "
        "price_currency, price_amount, country_code, country_name, city, picture_urls, "
        "description, status, version, create_idempotency_key, listing_type, latitude, "
        "longitude) "
        "SELECT $1 || $4 || lpad(n::text, 4, '0'), $1, '1.0', 'Placed', 'EUR', price, 'ZZ', "
        "'Nowhere', 'Nowhere', '[]', '', 'active', 1, $1 || $4 || n, 'product', latitude, "
        "longitude FROM unnest($2::float8[], $3::float8[], $5::float8[]) WITH ORDINALITY "
        "AS p (latitude, longitude, price, n)",
        {pg::Param::text(owner), pg::Param::text(array_text(latitudes)),
         pg::Param::text(array_text(longitudes)), pg::Param::text(batch),
         pg::Param::text(array_text(prices.empty() ? all_ones : prices))}));
  }

  // The ids of the page that the distance alone gives, over every listing of `owner` that
  // `condition` (on $4 and after) keeps.
  std::vector<std::string> nearest_by_distance_alone(std::string_view owner, double latitude,
                                                     double longitude, std::size_t limit,
                                                     std::string_view condition = "true",
                                                     std::vector<pg::Param> params = {}) {
    const std::string sql =
        "SELECT l.listing_id FROM listings l WHERE l.owner_id = $1 AND " + std::string(condition) +
        " AND l.latitude IS NOT NULL AND l.longitude IS NOT NULL AND l.latitude > '-Infinity' "
        "AND l.latitude < 'Infinity' AND l.longitude > '-Infinity' AND l.longitude < "
        "'Infinity' AND (l.geolocation_opt_out IS NULL OR l.geolocation_opt_out = false) AND " +
        std::string(kDistance) + " <= 50 ORDER BY " + std::string(kDistance) +
        ", l.listing_id LIMIT " + std::to_string(limit);
    params.insert(params.begin(), {pg::Param::text(owner), pg::Param::float8(latitude),
                                   pg::Param::float8(longitude)});
    return ids(sql, params);
  }

  // Forty listings of `owner` around a caller in Madrid, up to 49 km out.
  static constexpr std::pair<double, double> kMadrid = {40.4, -3.7};
  void place_around_madrid(std::string_view owner, const std::vector<double>& more_latitudes = {},
                           const std::vector<double>& more_longitudes = {}) {
    std::vector<double> latitudes;
    std::vector<double> longitudes;
    for (int i = 0; i < 40; ++i) {
      const auto [latitude, longitude] =
          destination(kMadrid.first, kMadrid.second, i * 0.9, (i % 8) * 7.0);
      latitudes.push_back(latitude);
      longitudes.push_back(longitude);
    }
    latitudes.insert(latitudes.end(), more_latitudes.begin(), more_latitudes.end());
    longitudes.insert(longitudes.end(), more_longitudes.begin(), more_longitudes.end());
    place(owner, "-", latitudes, longitudes);
  }

  // A pool whose sessions search `schema` first, with `options` more (URL-encoded).
  std::shared_ptr<pg::Pool> pool_on_schema(const std::string& schema,
                                           std::string_view options = {}) {
    auto pool = pg::Pool::create(url_ + (url_.find('?') == std::string::npos ? "?" : "&") +
                                     "options=-csearch_path%3D" + schema + std::string(options),
                                 {});
    EXPECT_TRUE(pool) << pool.error().message;
    return pool.value_or(nullptr);
  }

  // The read that the search chooses on a connection of `pool`.
  static RepositoryResult<NearMeIndex> chosen_read(pg::Pool& pool,
                                                   const contract::SearchRequest& request,
                                                   NearMeIndex index, const NearMeCosts& costs = {},
                                                   NearMeCounts* remembered = nullptr) {
    auto connection = pool.acquire();
    if (!connection) return std::unexpected(storage_error(connection.error()));
    NearMeCounts none_remembered;
    return cheaper_near_me_read(*connection, request, index,
                                remembered != nullptr ? *remembered : none_remembered, costs);
  }

  // The lines of the plan of `search` as it ran.
  std::vector<std::string> plan_as_run(const SqlStatement& search) {
    const auto result = execute_on_pool(
        helper_pool(), "EXPLAIN (ANALYZE, COSTS OFF, TIMING OFF, SUMMARY OFF) " + search.text,
        search.params);
    EXPECT_TRUE(result) << result.error().message;
    std::vector<std::string> lines;
    for (int i = 0; result && i < result->row_count(); ++i) {
      lines.push_back(result->row(i).required<std::string>("QUERY PLAN").value_or(""));
    }
    return lines;
  }

  static std::string text_of(const std::vector<std::string>& plan) {
    std::string text;
    for (const std::string& line : plan) text += line + "\n";
    return text;
  }

  // The plan's scan of the index of positions in the order of the plane's distance, the read
  // nearest first; nullopt when the plan has none.
  static std::optional<std::string> nearest_first_scan(const std::vector<std::string>& plan) {
    for (std::size_t i = 0; i < plan.size(); ++i) {
      if (plan[i].find("Scan using listings_position") == std::string::npos) continue;
      // Up to the next node, whose line starts with "->".
      for (std::size_t j = i + 1;
           j < plan.size() && plan[j].compare(plan[j].find_first_not_of(' '), 2, "->") != 0; ++j) {
        if (plan[j].find("Order By:") != std::string::npos) return plan[i];
      }
    }
    return std::nullopt;
  }

  // How many listings the plan read nearest first, in all its nearest-first scans (a scan that
  // never ran read none); none where it has no such scan.
  static std::optional<long> read_nearest_first(std::vector<std::string> plan) {
    std::optional<long> read;
    while (const std::optional<std::string> scan = nearest_first_scan(plan)) {
      plan.erase(std::find(plan.begin(), plan.end(), *scan));
      read = read.value_or(0);
      if (scan->find("never executed") != std::string::npos) continue;
      const std::size_t rows = scan->find("actual rows=");
      if (rows == std::string::npos) return std::nullopt;
      *read += std::stol(scan->substr(rows + 12));
    }
    return read;
  }

  // A crowd of 4,500 listings of `owner` within 2 km of Sydney, and six that a price of 999
  // keeps, from 0.5 to 51 km out. Unless `six_bedrooms` is 0, the six have a property row with
  // that many bedrooms and the crowd one with 1; of the tests that run side by side on one
  // database, only one gives the six a count, so that its search by bedrooms alone finds no other
  // test's listings.
  static constexpr std::pair<double, double> kSydney = {-33.87, 151.21};
  static constexpr int kManyBedrooms = 1'000'000;
  static constexpr int kMostBedrooms = 2'000'000;
  void place_crowd_in_sydney(std::string_view owner, int six_bedrooms) {
    std::mt19937_64 random(20261217);
    const auto uniform = [&](double low, double high) {
      return std::uniform_real_distribution<double>(low, high)(random);
    };
    std::vector<double> latitudes;
    std::vector<double> longitudes;
    std::vector<double> prices;
    for (int i = 0; i < 4500; ++i) {
      const auto [latitude, longitude] =
          destination(kSydney.first, kSydney.second, uniform(0, 2 * std::numbers::pi),
                      2 * std::sqrt(uniform(0, 1)));
      latitudes.push_back(latitude);
      longitudes.push_back(longitude);
      prices.push_back(1);
    }
    for (const double km : {0.5, 10.0, 10.0, 30.0, 49.9, 51.0}) {
      const auto [latitude, longitude] =
          destination(kSydney.first, kSydney.second, uniform(0, 2 * std::numbers::pi), km);
      latitudes.push_back(latitude);
      longitudes.push_back(longitude);
      prices.push_back(999);
    }
    place(owner, "-", latitudes, longitudes, prices);
    if (six_bedrooms == 0) return;
    // Those of an earlier run on this database go first.
    ASSERT_TRUE(execute_on_pool(helper_pool(), "DELETE FROM property_listings WHERE bedrooms = $1",
                                {pg::Param::int4(six_bedrooms)}));
    ASSERT_TRUE(execute_on_pool(helper_pool(),
                                "INSERT INTO property_listings (listing_id, bedrooms) SELECT "
                                "listing_id, CASE WHEN price_amount = 999 THEN $2 ELSE 1 END FROM "
                                "listings WHERE owner_id = $1",
                                {pg::Param::text(owner), pg::Param::int4(six_bedrooms)}));
  }

  // A schema of its own with the tables of a listing read, without their indexes, holding the
  // listings of `owner`; then `more` statements in it.
  void copy_into_schema(const std::string& schema, std::string_view owner,
                        const std::vector<std::string>& more = {}) {
    std::vector<std::string> copy = {"CREATE SCHEMA " + schema};
    for (const char* table :
         {"listings", "seller_accounts", "service_listings", "property_listings"}) {
      copy.push_back("CREATE TABLE " + schema + "." + table + " (LIKE public." + table + ")");
    }
    copy.push_back("INSERT INTO " + schema +
                   ".listings SELECT * FROM public.listings WHERE owner_id = '" +
                   std::string(owner) + "'");
    copy.insert(copy.end(), more.begin(), more.end());
    for (const std::string& statement : copy) {
      ASSERT_TRUE(execute_on_pool(helper_pool(), statement, {})) << statement;
    }
  }

  // The repository's page of 25 around Madrid through a pool whose sessions search `schema`
  // first, with `options` more (URL-encoded), against the distance alone over the listings of
  // `owner`; then the schema goes.
  void expect_the_nearest_in_madrid(const std::string& schema, std::string_view owner,
                                    std::string_view options = {}) {
    const auto pool = pool_on_schema(schema, options);
    ASSERT_TRUE(pool);
    PgListingRepository repository(pool);
    const auto page = repository.search({.limit = 25,
                                         .is_near_me = true,
                                         .user_latitude = kMadrid.first,
                                         .user_longitude = kMadrid.second,
                                         .owner_id = std::string(owner)});
    EXPECT_TRUE(execute_on_pool(helper_pool(), "DROP SCHEMA " + schema + " CASCADE", {}));
    ASSERT_TRUE(page) << page.error().message;
    std::set<std::string> found;
    for (const auto& item : page->items) found.insert(item.listing_id);
    const std::vector<std::string> nearest =
        nearest_by_distance_alone(owner, kMadrid.first, kMadrid.second, 25);
    EXPECT_EQ(found, std::set<std::string>(nearest.begin(), nearest.end()));
  }
};

// The search, with its boxes or nearest first, finds exactly the listings, in the same order,
// that the distance alone finds, around random points and points near the poles and the
// antimeridian, among listings placed a hair inside and outside the circle, and listings whose
// stored coordinates lie beyond the ranges but near by the distance; listings stored with NaN or
// infinite coordinates change nothing.
TEST_F(NearMeSearch, FindsWhatTheDistanceAloneFinds) {
  std::mt19937_64 random(20261215);
  const auto uniform = [&](double low, double high) {
    return std::uniform_real_distribution<double>(low, high)(random);
  };
  std::vector<std::pair<double, double>> callers = {
      {90.0, 0.0},   {-90.0, 123.0}, {89.5503, 45.0}, {-89.5497, -60.0},
      {0.0, 180.0},  {0.0, -180.0},  {60.0, 179.99},  {-45.0, -179.6},
      {89.9, 180.0}, {52.5, 13.4},   {90.5, 10.0},    {10.0, 540.0}};
  for (int i = 0; i < 10; ++i) {
    callers.emplace_back(std::asin(uniform(-1.0, 1.0)) / kRadiansPerDegree, uniform(-180, 180));
    callers.emplace_back((i % 2 == 0 ? 1 : -1) * (90.0 - uniform(0.0, 0.45)), uniform(-180, 180));
    callers.emplace_back(uniform(-80.0, 80.0), (i % 2 == 0 ? 1 : -1) * (180.0 - uniform(0, 1)));
  }

  std::vector<double> latitudes;
  std::vector<double> longitudes;
  const auto add = [&](std::pair<double, double> point) {
    latitudes.push_back(point.first);
    longitudes.push_back(point.second);
  };
  for (const auto& [latitude, longitude] : callers) {
    for (int i = 0; i < 24; ++i) {
      // A relative hair from 1e-12 to 1e-3 of the radius, inside or outside.
      const double hair = (i % 2 == 0 ? 1 : -1) * std::pow(10.0, uniform(-12.0, -3.0));
      add(destination(latitude, longitude, uniform(0, 2 * std::numbers::pi),
                      kNearMeRadiusKm * (1 + hair)));
    }
    for (int i = 0; i < 6; ++i) {
      add(destination(latitude, longitude, uniform(0, 2 * std::numbers::pi), uniform(0, 100)));
    }
    // The same places written beyond the ranges: a longitude a turn away, and a latitude
    // mirrored over the pole.
    const auto [near_latitude, near_longitude] =
        destination(latitude, longitude, uniform(0, 2 * std::numbers::pi), uniform(0, 49));
    add({near_latitude, near_longitude + (near_longitude < 0 ? 360.0 : -360.0)});
    add({(near_latitude < 0 ? -180.0 : 180.0) - near_latitude, near_longitude + 180.0});
  }
  const std::string owner = pg_test::unique_id("near-owner");
  place(owner, "-", latitudes, longitudes);
  std::vector<std::vector<std::string>> expected;
  for (const auto& [latitude, longitude] : callers) {
    expected.push_back(nearest_by_distance_alone(owner, latitude, longitude, 200));
    // Below the page size, so that the page holds every listing found.
    ASSERT_LT(expected.back().size(), 200u);
  }

  // Coordinates that place a listing nowhere, as another program may store them: the search
  // neither fails on them (an infinite one did) nor finds them (a NaN one was at distance 0).
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  constexpr double kInfinity = std::numeric_limits<double>::infinity();
  place(owner, "-nowhere-", {kNaN, 10.0, kNaN, kInfinity, -kInfinity, 0.0, 0.0, kInfinity, 95.0},
        {10.0, kNaN, kNaN, 0.0, 0.0, kInfinity, -kInfinity, kNaN, -kInfinity});

  struct Read {
    const char* what;
    NearMeIndex index;
    bool cheaper;  // the read that the counts choose, not `index` itself
  };
  for (const Read& read : {Read{"coordinate boxes", NearMeIndex::kCoordinateBoxes, false},
                           Read{"positions", NearMeIndex::kPositions, false},
                           Read{"the cheaper read", NearMeIndex::kPositions, true}}) {
    SCOPED_TRACE(read.what);
    const NearMeIndex index = read.index;
    int found = 0;
    int read_nearest_first = 0;
    for (std::size_t i = 0; i < callers.size(); ++i) {
      const auto [latitude, longitude] = callers[i];
      SCOPED_TRACE(std::to_string(latitude) + ", " + std::to_string(longitude));
      const contract::SearchRequest request{.limit = 200,
                                            .is_near_me = true,
                                            .user_latitude = latitude,
                                            .user_longitude = longitude,
                                            .owner_id = owner};
      NearMeIndex taken = index;
      if (read.cheaper) {
        const auto cheaper = chosen_read(helper_pool(), request, index);
        ASSERT_TRUE(cheaper) << cheaper.error().message;
        taken = *cheaper;
      }
      const SqlStatement search = listing_search_statement(request, taken);
      // A caller's point outside the ranges reads every listing, in either form; near a pole or
      // the antimeridian the index of positions gives way to the boxes.
      const bool in_range = std::abs(latitude) <= 90 && std::abs(longitude) <= 180;
      const bool nearest_first = search.text.find(" <-> point(") != std::string::npos;
      if (index == NearMeIndex::kCoordinateBoxes) {
        EXPECT_FALSE(nearest_first);
        EXPECT_EQ(search.text.find("l.latitude BETWEEN") != std::string::npos, in_range);
      }
      read_nearest_first += nearest_first ? 1 : 0;
      EXPECT_EQ(ids(search.text, search.params), expected[i]);
      found += static_cast<int>(expected[i].size());
    }
    if (index == NearMeIndex::kPositions && !read.cheaper) {
      EXPECT_GE(read_nearest_first, 10);
    }
    // About half of the listings at the edge of each circle, and more.
    EXPECT_GT(found, static_cast<int>(callers.size()) * 12);
  }
}

// Listings as a marketplace holds them: many at one address, many at one distance, a crowd
// around a city centre, a ring at one distance from it, the edge of the circle, and few that a
// filter keeps, far out. Every page, cut inside a group of ties or not, with or without a
// filter on the listing or on its seller's row, is the one the distance alone gives, in its
// order: the index's planar order is not the distance's, and the page must follow the distance.
TEST_F(NearMeSearch, NearestFirstGivesTheDistancesPagesAmongTiesAndCrowds) {
  std::mt19937_64 random(20261216);
  const auto uniform = [&](double low, double high) {
    return std::uniform_real_distribution<double>(low, high)(random);
  };
  constexpr std::pair<double, double> kCentre = {48.8566, 2.3522};
  const auto from_centre = [&](double bearing, double km) {
    return destination(kCentre.first, kCentre.second, bearing, km);
  };
  std::vector<double> latitudes;
  std::vector<double> longitudes;
  std::vector<double> prices;
  const auto add = [&](std::pair<double, double> point, double price) {
    latitudes.push_back(point.first);
    longitudes.push_back(point.second);
    prices.push_back(price);
  };
  const std::pair<double, double> address = from_centre(0.8, 0.7);
  for (int i = 0; i < 60; ++i) add(kCentre, 1 + i % 3);
  for (int i = 0; i < 40; ++i) add(address, 1 + i % 3);
  for (int i = 0; i < 36; ++i) add(from_centre(i * std::numbers::pi / 18, 1.5), 1 + i % 3);
  for (int i = 0; i < 300; ++i) {
    add(from_centre(uniform(0, 2 * std::numbers::pi), 3 * std::sqrt(uniform(0, 1))), 1 + i % 3);
  }
  for (int i = 0; i < 24; ++i) {
    const double hair = (i % 2 == 0 ? 1 : -1) * std::pow(10.0, uniform(-12.0, -3.0));
    add(from_centre(uniform(0, 2 * std::numbers::pi), kNearMeRadiusKm * (1 + hair)), 2);
  }
  // What a high minimum price keeps: three listings far out, two beyond the circle.
  for (const double km : {35.0, 41.0, 47.0, 60.0, 75.0}) {
    add(from_centre(uniform(0, 2 * std::numbers::pi), km), 999);
  }
  // Near the centre, written beyond the ranges of latitude and longitude.
  const auto [near_latitude, near_longitude] = from_centre(2.0, 0.9);
  add({near_latitude, near_longitude - 360.0}, 1);
  add({180.0 - near_latitude, near_longitude + 180.0}, 1);
  const std::string owner = pg_test::unique_id("near-crowd");
  place(owner, "-", latitudes, longitudes, prices);
  // Never near: at the centre but opted out, and without coordinates.
  ASSERT_TRUE(execute_on_pool(helper_pool(),
                              "UPDATE listings SET geolocation_opt_out = (listing_id = $1 || "
                              "'-0001') WHERE owner_id = $1 AND listing_id <= $1 || '-0002'",
                              {pg::Param::text(owner)}));
  place(owner, "-nowhere-", {std::numeric_limits<double>::quiet_NaN()}, {kCentre.second});
  // Their seller, rated 4.5: a condition on the seller's row joins it, and keeps all or none.
  ASSERT_TRUE(execute_on_pool(helper_pool(),
                              "INSERT INTO seller_accounts (seller_account_id, owner_id, "
                              "trust_level, status, seller_rating) VALUES ($1, $1, 'new', "
                              "'active', 4.5)",
                              {pg::Param::text(owner)}));
  // A third of those at the centre and at the address, with a property row of three bedrooms: a
  // condition on it keeps some of each group of ties.
  ASSERT_TRUE(execute_on_pool(helper_pool(),
                              "INSERT INTO property_listings (listing_id, bedrooms) SELECT $1 || "
                              "'-' || lpad(n::text, 4, '0'), 3 FROM generate_series(3, 100, 3) n",
                              {pg::Param::text(owner)}));

  struct Filter {
    const char* what;
    std::optional<contract::SearchPriceFilter> price;
    std::string_view condition;
    std::optional<double> bound;
    std::optional<double> min_seller_rating;
    std::optional<int> min_bedrooms;
  };
  const Filter filters[] = {
      {"no filter", std::nullopt, "true", std::nullopt},
      {"a third of the listings", contract::SearchPriceFilter{.max_amount = 1.0},
       "price_amount <= $4", 1.0},
      {"a few, far out", contract::SearchPriceFilter{.min_amount = 999.0}, "price_amount >= $4",
       999.0},
      {"the seller's rating", std::nullopt, "true", std::nullopt, 4.0},
      {"a third, and the seller's rating", contract::SearchPriceFilter{.max_amount = 1.0},
       "price_amount <= $4", 1.0, 4.5},
      {"a rating above the seller's", std::nullopt, "false", std::nullopt, 4.6},
      {"a third of each group of ties, by their property rows", std::nullopt,
       "l.listing_id IN (SELECT listing_id FROM property_listings WHERE bedrooms >= $4)", 3.0,
       std::nullopt, 3},
  };
  const std::pair<double, double> callers[] = {kCentre, address, from_centre(2.5, 0.2),
                                               from_centre(1.0, 44.0)};
  int pages = 0;
  for (const auto& [latitude, longitude] : callers) {
    for (const Filter& filter : filters) {
      for (const std::uint32_t limit : {0u, 1u, 10u, 37u, 59u, 60u, 61u, 200u}) {
        SCOPED_TRACE(std::to_string(latitude) + ", " + std::to_string(longitude) + ", " +
                     filter.what + ", limit " + std::to_string(limit));
        std::vector<pg::Param> params;
        if (filter.bound) params.push_back(pg::Param::float8(*filter.bound));
        const std::vector<std::string> expected =
            nearest_by_distance_alone(owner, latitude, longitude, limit, filter.condition, params);
        const SqlStatement search =
            listing_search_statement({.price = filter.price,
                                      .min_seller_rating = filter.min_seller_rating,
                                      .min_bedrooms = filter.min_bedrooms,
                                      .limit = limit,
                                      .is_near_me = true,
                                      .user_latitude = latitude,
                                      .user_longitude = longitude,
                                      .owner_id = owner},
                                     NearMeIndex::kPositions);
        EXPECT_EQ(ids(search.text, search.params), expected);
        pages += limit > 0 && expected.size() == limit ? 1 : 0;
      }
    }
  }
  // Most pages are full ones.
  EXPECT_GT(pages, 100);
}

// A crowd of listings that the conditions leave out, larger than the nearest-first reading goes
// through: the search turns to the boxes around the caller, or to the circle of the page's
// distance where the reading found a page, and still gives the distance's page. A condition on
// the joined rows alone reads the index's own columns, and gives it too.
TEST_F(NearMeSearch, AFilterThatKeepsFewOfTheNearestGivesTheDistancesPage) {
  const std::string owner = pg_test::unique_id("near-few");
  place_crowd_in_sydney(owner, kMostBedrooms);
  constexpr auto kCentre = kSydney;
  constexpr int kBedrooms = kMostBedrooms;

  for (const std::uint32_t limit : {1u, 2u, 3u, 5u, 10u}) {
    SCOPED_TRACE("limit " + std::to_string(limit));
    const auto page = [&](contract::SearchRequest request) {
      request.limit = limit;
      request.is_near_me = true;
      request.user_latitude = kCentre.first;
      request.user_longitude = kCentre.second;
      const SqlStatement search = listing_search_statement(request, NearMeIndex::kPositions);
      EXPECT_NE(search.text.find(" <-> point("), std::string::npos);
      return ids(search.text, search.params);
    };
    const std::vector<std::string> expected =
        nearest_by_distance_alone(owner, kCentre.first, kCentre.second, limit, "price_amount >= $4",
                                  {pg::Param::float8(999)});
    EXPECT_EQ(expected.size(), std::min<std::size_t>(limit, 5));
    EXPECT_EQ(page({.price = contract::SearchPriceFilter{.min_amount = 999.0}, .owner_id = owner}),
              expected);
    EXPECT_EQ(page({.min_bedrooms = kBedrooms}), expected);
  }
}

// Far from every listing of the index, the listings near the caller may still be those written
// beyond the ranges of latitude and longitude, which the search finds without the index.
TEST_F(NearMeSearch, WhereTheIndexHoldsNoNeighbourTheListingsBeyondTheRangesAreFound) {
  constexpr std::pair<double, double> kCaller = {-47.5, -140.0};
  const std::string owner = pg_test::unique_id("near-empty");
  std::vector<double> latitudes;
  std::vector<double> longitudes;
  for (const double km : {3.0, 20.0, 45.0, 60.0}) {
    const auto [latitude, longitude] = destination(kCaller.first, kCaller.second, km / 10, km);
    latitudes.push_back(latitude);
    longitudes.push_back(longitude + 360.0);
  }
  place(owner, "-", latitudes, longitudes);
  const std::vector<std::string> expected =
      nearest_by_distance_alone(owner, kCaller.first, kCaller.second, 10);
  EXPECT_EQ(expected.size(), 3u);
  const SqlStatement search = listing_search_statement({.limit = 10,
                                                        .is_near_me = true,
                                                        .user_latitude = kCaller.first,
                                                        .user_longitude = kCaller.second,
                                                        .owner_id = owner},
                                                       NearMeIndex::kPositions);
  EXPECT_EQ(ids(search.text, search.params), expected);
}

// Through the repository, which asks the database for the index of positions on its first
// near-me search: the page is the nearest listings, and a cursor on it gives the listings after it.
TEST_F(NearMeSearch, RepositoryPagesTheNearestListings) {
  const std::string owner = pg_test::unique_id("near-page");
  std::vector<double> latitudes;
  std::vector<double> longitudes;
  for (int i = 0; i < 80; ++i) {
    const auto [latitude, longitude] = destination(52.52, 13.405, i * 0.7, (i % 20) * 0.5);
    latitudes.push_back(latitude);
    longitudes.push_back(longitude);
  }
  place(owner, "-", latitudes, longitudes);
  PgListingRepository repository(make_pool());
  const contract::SearchRequest request{.limit = 30,
                                        .is_near_me = true,
                                        .user_latitude = 52.52,
                                        .user_longitude = 13.405,
                                        .owner_id = owner};
  const auto page = repository.search(request);
  ASSERT_TRUE(page) << page.error().message;
  std::set<std::string> found;
  for (const auto& item : page->items) found.insert(item.listing_id);
  const std::vector<std::string> nearest = nearest_by_distance_alone(owner, 52.52, 13.405, 30);
  EXPECT_EQ(found, std::set<std::string>(nearest.begin(), nearest.end()));

  contract::SearchRequest after = request;
  after.cursor = page->items[9].listing_id;
  const auto rest = repository.search(after);
  ASSERT_TRUE(rest) << rest.error().message;
  ASSERT_EQ(rest->items.size(), 20u);
  for (std::size_t i = 0; i < 20; ++i) {
    EXPECT_EQ(rest->items[i].listing_id, page->items[10 + i].listing_id);
  }
}

// A database without the index of positions (here a schema on the search path whose tables have
// no index): the repository reads the boxes around the caller, and gives the same page.
TEST_F(NearMeSearch, WithoutTheIndexOfPositionsTheRepositoryReadsTheBoxes) {
  const std::string owner = pg_test::unique_id("near-boxes");
  const std::string schema = pg_test::unique_id("no_positions");
  place_around_madrid(owner);
  copy_into_schema(schema, owner);
  expect_the_nearest_in_madrid(schema, owner);
}

// An index of positions that holds every listing, not only those within the ranges of latitude
// and longitude, holds a NaN one too, which the index's distances cannot place: a search
// through it fails where the boxes find the page without that listing.
TEST_F(NearMeSearch, AnIndexOfPositionsOfEveryListingLeavesTheSearchToTheBoxes) {
  const std::string owner = pg_test::unique_id("near-every");
  const std::string schema = pg_test::unique_id("every_position");
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  place_around_madrid(owner, {kNaN, kMadrid.first, kNaN}, {kMadrid.second, kNaN, kNaN});
  copy_into_schema(
      schema, owner,
      {// Others elsewhere, some of them placed nowhere, so that the index has more than one
       // level.
       "INSERT INTO " + schema +
           ".listings SELECT (jsonb_populate_record(l, "
           "jsonb_build_object('listing_id', 'elsewhere-' || n, 'owner_id', 'elsewhere', "
           "'latitude', CASE WHEN n % 50 = 0 THEN 'NaN' ELSE (n % 60)::text END, "
           "'longitude', (n % 70)::text))).* FROM " +
           schema + ".listings l, generate_series(1, 3000) AS n WHERE l.listing_id = '" + owner +
           "-0001'",
       "CREATE INDEX ON " + schema + ".listings USING gist (point(longitude, latitude))"});
  expect_the_nearest_in_madrid(schema, owner, "%20-cenable_seqscan%3Doff");
}

// The nearest-first statement is only as fast as the index of positions: a database without
// it, or with an index of something else, must read the boxes, not compute the distance of
// every listing.
TEST_F(NearMeSearch, NearestFirstNeedsAnIndexOfPositions) {
  const std::string schema = pg_test::unique_id("position_index");
  ASSERT_TRUE(execute_on_pool(helper_pool(), "CREATE SCHEMA " + schema, {}));
  ASSERT_TRUE(execute_on_pool(helper_pool(),
                              "CREATE TABLE " + schema + ".listings (LIKE public.listings)", {}));
  const auto detect = [&] {
    const auto index = detect_near_me_index(*pool_on_schema(schema));
    EXPECT_TRUE(index) << index.error().message;
    return index.value_or(NearMeIndex::kPositions);
  };
  const auto create = [&](std::string_view index) {
    EXPECT_TRUE(execute_on_pool(
        helper_pool(), "CREATE INDEX ON " + schema + ".listings " + std::string(index), {}));
  };

  EXPECT_EQ(detect(), NearMeIndex::kCoordinateBoxes);
  create("(latitude, longitude)");
  create("USING spgist (point(latitude, longitude))");
  EXPECT_EQ(detect(), NearMeIndex::kCoordinateBoxes);
  create("USING gist (point(longitude, latitude))");
  EXPECT_EQ(detect(), NearMeIndex::kCoordinateBoxes);
  create(
      "USING gist (point(longitude, latitude)) WHERE latitude BETWEEN -90 AND 90 AND longitude "
      "BETWEEN -180 AND 180");
  EXPECT_EQ(detect(), NearMeIndex::kPositions);
  EXPECT_TRUE(execute_on_pool(helper_pool(), "DROP SCHEMA " + schema + " CASCADE", {}));
}

// The distance of a listing a few centimetres from the caller rounds to 0, as that of those at
// the caller's own point: ten at the point and one 6 cm away with the smallest id, whose page of
// one is that listing. Near the equator the read of a page of one takes ten listings, the ten at
// the point; their distance alone would bound the circle still to read at a point.
TEST_F(NearMeSearch, TheMarginFindsAListingWhoseDistanceRoundsToNothing) {
  constexpr std::pair<double, double> kCaller = {0.0, 20.0};
  const std::string owner = pg_test::unique_id("near-margin");
  const auto [latitude, longitude] = destination(kCaller.first, kCaller.second, 1.2, 0.00006);
  place(owner, "-a", {latitude}, {longitude});
  place(owner, "-b", std::vector<double>(10, kCaller.first),
        std::vector<double>(10, kCaller.second));
  const std::vector<std::string> expected =
      nearest_by_distance_alone(owner, kCaller.first, kCaller.second, 1);
  ASSERT_EQ(expected, std::vector<std::string>{owner + "-a0001"});
  const SqlStatement search = listing_search_statement({.limit = 1,
                                                        .is_near_me = true,
                                                        .user_latitude = kCaller.first,
                                                        .user_longitude = kCaller.second,
                                                        .owner_id = owner},
                                                       NearMeIndex::kPositions);
  EXPECT_EQ(ids(search.text, search.params), expected);
}

// The nearest-first read goes through the index of positions (the schema's), and reads what it
// needs: the page and a quarter more and eight, times how much more the plane's circle holds,
// or, with a condition on the listing that keeps few of the crowd, up to 4,000 listings before
// it turns to the boxes.
TEST_F(NearMeSearch, TheNearestFirstReadTakesTheIndexAndReadsWhatItNeeds) {
  const std::string owner = pg_test::unique_id("near-plan");
  place_crowd_in_sydney(owner, 0);
  const auto plan = [&](contract::SearchRequest request) {
    request.is_near_me = true;
    request.user_latitude = kSydney.first;
    request.user_longitude = kSydney.second;
    return plan_as_run(listing_search_statement(request, NearMeIndex::kPositions));
  };
  const double radius = kNearMeRadiusKm + kNearMeMarginKm;
  const double stretch =
      *planar_reach_degrees(kSydney.first, radius) / (radius / kEarthRadiusKm / kRadiansPerDegree);
  for (const std::uint32_t limit : {10u, 50u}) {
    SCOPED_TRACE("limit " + std::to_string(limit));
    const std::vector<std::string> lines = plan({.limit = limit});
    EXPECT_EQ(read_nearest_first(lines),
              static_cast<long>(std::ceil((limit + limit / 4 + 8) * stretch)))
        << text_of(lines);
    // The listing's columns that the read needs ride in the index.
    EXPECT_NE(nearest_first_scan(lines).value_or("").find("Index Only Scan"), std::string::npos);
  }
  // Six listings of the crowd's 4,506 keep none of the probe: the reading stops after it.
  const auto read_of_ten = static_cast<long>(std::ceil((10 + 10 / 4 + 8) * stretch));
  EXPECT_EQ(read_nearest_first(plan({.price = contract::SearchPriceFilter{.min_amount = 999.0},
                                     .limit = 10,
                                     .owner_id = owner})),
            std::max(2 * read_of_ten, 4'000L / 16));
}

// The reading reads a probe of its budget first, and the rest only where what the probe kept, at
// that rate, would find the page within the budget: a filter that keeps none of the probe stops
// there, one that keeps a listing in ten goes on; the page is the distance's either way.
TEST_F(NearMeSearch, TheProbeDecidesWhetherTheReadingGoesOn) {
  const std::string owner = pg_test::unique_id("near-probe");
  // A place of this run's own in the South Pacific, so that the crowds of other runs on one
  // database do not fill the probe: 3,000 listings within 2 km, one in ten at a price of 2, one in
  // forty at 3, and five at 999 from 1 to 40 km out. The 3,000 lie north and south of the centre,
  // where the plane's order is the distance's, each a little farther than the one before: the
  // probe's 250 keep exactly 25 at a price of 2, fewer than the read's count and more than a
  // sixteenth of it, and 7 at 3, fewer than the page and more than a sixteenth of the read's count
  // (at random bearings the probe sometimes found the read's count and stopped).
  std::mt19937_64 random(std::hash<std::string>{}(owner));
  const auto uniform = [&](double low, double high) {
    return std::uniform_real_distribution<double>(low, high)(random);
  };
  const std::pair<double, double> centre = {uniform(-60, -50), uniform(-150, -100)};
  std::vector<double> latitudes;
  std::vector<double> longitudes;
  std::vector<double> prices;
  const auto add = [&](double bearing, double km, double price) {
    const auto [latitude, longitude] = destination(centre.first, centre.second, bearing, km);
    latitudes.push_back(latitude);
    longitudes.push_back(longitude);
    prices.push_back(price);
  };
  for (int i = 0; i < 3'000; ++i) {
    add(i % 2 == 0 ? 0 : std::numbers::pi, 2.0 * (i + 1) / 3'000,
        i % 10 == 0 ? 2 : (i % 40 == 5 ? 3 : 1));
  }
  for (const double km : {1.0, 5.0, 10.0, 30.0, 40.0}) {
    add(uniform(0, 2 * std::numbers::pi), km, 999);
  }
  place(owner, "-", latitudes, longitudes, prices);
  const double radius = kNearMeRadiusKm + kNearMeMarginKm;
  const double stretch =
      *planar_reach_degrees(centre.first, radius) / (radius / kEarthRadiusKm / kRadiansPerDegree);
  const long read_count = static_cast<long>(std::ceil((10 + 10 / 4 + 8) * stretch));
  const long probe = std::max(2 * read_count, 4'000L / 16);
  ASSERT_EQ(probe, 250);
  ASSERT_LT(25, read_count);
  ASSERT_GE(7 * 16, read_count);
  // Each search is also run as the repository runs it, its counts remembered as enough, so that
  // it reads nearest first: a reading that turned to the boxes is remembered, and the same search
  // here then reads the boxes at once; one that found its page nearest first, or passed the
  // radius and found it empty, is not.
  const auto run_remembering = [&](const contract::SearchRequest& request,
                                   const std::vector<std::string>& page) {
    NearMeCounts remembered;
    const NearMeCountKeys keys = near_me_count_keys(request, NearMeIndex::kPositions).value();
    remembered.remember(keys.box, true);
    for (const std::string& key : keys.kept) remembered.remember(key, true);
    const auto listings =
        run_listing_search_query(helper_pool(), request, NearMeIndex::kPositions, remembered);
    EXPECT_TRUE(listings) << listings.error().message;
    std::set<std::string> found;
    for (const auto& listing : listings.value_or(std::vector<contract::ListingSummary>{})) {
      found.insert(listing.listing_id);
    }
    EXPECT_EQ(found, std::set<std::string>(page.begin(), page.end()));
    return near_me_read_costs(request, NearMeIndex::kPositions, remembered).value().decided;
  };
  struct Case {
    const char* what;
    double price;
    bool goes_on;
    std::size_t page;
  };
  for (const Case& c : {Case{"none near", 999.0, false, 5}, Case{"one in ten", 2.0, true, 10},
                        Case{"none at all", 5.0, false, 0}}) {
    SCOPED_TRACE(c.what);
    const contract::SearchRequest request{
        .price = contract::SearchPriceFilter{.min_amount = c.price, .max_amount = c.price},
        .limit = 10,
        .is_near_me = true,
        .user_latitude = centre.first,
        .user_longitude = centre.second,
        .owner_id = owner};
    const SqlStatement search = listing_search_statement(request, NearMeIndex::kPositions);
    const std::optional<long> read = read_nearest_first(plan_as_run(search));
    ASSERT_TRUE(read);
    if (c.goes_on) {
      EXPECT_GT(*read, probe);
    } else {
      EXPECT_EQ(*read, probe);
    }
    const SqlStatement boxes = listing_search_statement(request, NearMeIndex::kCoordinateBoxes);
    const std::vector<std::string> page = ids(search.text, search.params);
    EXPECT_EQ(page, ids(boxes.text, boxes.params));
    EXPECT_EQ(page.size(), c.page);
    EXPECT_EQ(run_remembering(request, page),
              c.goes_on ? NearMeIndex::kPositions : NearMeIndex::kCoordinateBoxes);
  }
  // 1,300 km south of the crowd, beyond where any run of this test places its own, the reading
  // passes the radius at once: an empty page, read nearest first.
  constexpr double kFarSouth = -12.0;
  const contract::SearchRequest far_south{.limit = 10,
                                          .is_near_me = true,
                                          .user_latitude = centre.first + kFarSouth,
                                          .user_longitude = centre.second,
                                          .owner_id = owner};
  EXPECT_LT(
      read_nearest_first(plan_as_run(listing_search_statement(far_south, NearMeIndex::kPositions)))
          .value_or(probe),
      probe);
  EXPECT_EQ(run_remembering(far_south, {}), NearMeIndex::kPositions);

  // The first search here, nothing remembered, counts the conditions first, and where they keep
  // enough reads the same probe: what the probe decided (whether the reading turns to the boxes
  // after it) is remembered for the search and decides its read; where a count finds few, the
  // probe is not read. The box holds enough anywhere here, and a condition that keeps one row
  // keeps enough.
  const NearMeCosts costs{.box_listings = 0, .kept_rows = 1, .probed_kept_rows = 1};
  struct First {
    const char* what;
    double price;
    // What the probe said; none where a count found few.
    std::optional<bool> nearest_first;
    double latitude_offset = 0.0;
  };
  for (const First& c :
       {First{"nine in ten", 1.0, true}, First{"one in ten", 2.0, true},
        First{"one in forty", 3.0, true}, First{"none near", 999.0, false},
        First{"none at all", 5.0, std::nullopt}, First{"300 km north", 1.0, true, 2.7}}) {
    SCOPED_TRACE(c.what);
    const contract::SearchRequest request{
        .price = contract::SearchPriceFilter{.min_amount = c.price, .max_amount = c.price},
        .limit = 10,
        .is_near_me = true,
        .user_latitude = centre.first + c.latitude_offset,
        .user_longitude = centre.second,
        .owner_id = owner};
    NearMeCounts remembered;
    const auto read =
        chosen_read(helper_pool(), request, NearMeIndex::kPositions, costs, &remembered);
    ASSERT_TRUE(read) << read.error().message;
    const NearMeIndex expected =
        c.nearest_first.value_or(false) ? NearMeIndex::kPositions : NearMeIndex::kCoordinateBoxes;
    EXPECT_EQ(*read, expected);
    const NearMeCountKeys keys =
        near_me_count_keys(request, NearMeIndex::kPositions, costs).value();
    EXPECT_EQ(remembered.enough(keys.search), c.nearest_first);
    ASSERT_EQ(keys.kept.size(), 1U);
    EXPECT_EQ(remembered.enough(keys.kept[0]), c.nearest_first.has_value());
    EXPECT_EQ(near_me_read_costs(request, NearMeIndex::kPositions, remembered, costs)->decided,
              expected);
    const SqlStatement counting = near_me_count_statement(request, costs, true, {true});
    const auto counted = execute_on_pool(helper_pool(), counting.text, counting.params);
    ASSERT_TRUE(counted) << counted.error().message;
    EXPECT_EQ(counted->row(0).optional<bool>("probe_verdict").value(), c.nearest_first);
    EXPECT_EQ(counted->row(0).optional<bool>("kept_1").value(), c.nearest_first.has_value());
    // The large statement, which reads the same probe, turns where the probe said it would, and
    // gives the boxes' page.
    const SqlStatement search = listing_search_statement(request, NearMeIndex::kPositions);
    const SqlStatement boxes = listing_search_statement(request, NearMeIndex::kCoordinateBoxes);
    EXPECT_EQ(ids(search.text, search.params), ids(boxes.text, boxes.params));
    if (c.nearest_first) {
      const auto page = execute_on_pool(helper_pool(), search.text, search.params);
      ASSERT_TRUE(page) << page.error().message;
      EXPECT_EQ(page->row(0).required<bool>(kTurnedToBoxesColumn).value(), !*c.nearest_first);
    }
  }
  // Where a condition keeps fewer rows than the probed read's cap, or the box holds too few, the
  // search reads the boxes however many lie near: the probe is not read, and nothing is
  // remembered of it.
  const contract::SearchRequest crowd{
      .price = contract::SearchPriceFilter{.min_amount = 1.0, .max_amount = 1.0},
      .limit = 10,
      .is_near_me = true,
      .user_latitude = centre.first,
      .user_longitude = centre.second,
      .owner_id = owner};
  for (const auto& [what, few, box_few] :
       {std::tuple{"few kept", NearMeCosts{.box_listings = 0, .probed_kept_rows = 3'000}, false},
        std::tuple{"few in the box", NearMeCosts{.box_listings = 1'000'000, .probed_kept_rows = 1},
                   true}}) {
    SCOPED_TRACE(what);
    NearMeCounts remembered;
    EXPECT_EQ(chosen_read(helper_pool(), crowd, NearMeIndex::kPositions, few, &remembered)
                  .value_or(NearMeIndex::kPositions),
              NearMeIndex::kCoordinateBoxes);
    const NearMeCountKeys keys = near_me_count_keys(crowd, NearMeIndex::kPositions, few).value();
    EXPECT_EQ(remembered.enough(keys.search), std::nullopt);
    EXPECT_EQ(remembered.enough(keys.box), !box_few);
    // Not counted where the box held too few.
    EXPECT_EQ(remembered.enough(keys.kept[0]), box_few ? std::nullopt : std::optional<bool>(false));
  }
}

// Each search measures what the two reads would cost and takes the cheaper: the crowd is read
// nearest first, but a box that holds few listings that the conditions keep, or a condition on
// the property rows that keeps few in the whole table, reads the boxes; the pages are the
// distance's either way.
TEST_F(NearMeSearch, EachSearchTakesTheCheaperRead) {
  const std::string owner = pg_test::unique_id("near-cost");
  place_crowd_in_sydney(owner, kManyBedrooms);
  // A few listings in a place of this test's own, so that runs on one database add up slowly.
  constexpr std::pair<double, double> kQuiet = {-51.7, -57.85};
  const std::string quiet_owner = pg_test::unique_id("near-cost-quiet");
  place(quiet_owner, "-", {kQuiet.first, kQuiet.first + 0.1, kQuiet.first - 0.2},
        {kQuiet.second, kQuiet.second + 0.1, kQuiet.second});
  // The crowd's seller rated 4.5, the quiet one 7.25: a rating of 7 keeps the listings of few
  // sellers, none in the crowd.
  for (const auto& [seller, rating] : {std::pair{owner, "4.5"}, std::pair{quiet_owner, "7.25"}}) {
    ASSERT_TRUE(execute_on_pool(helper_pool(),
                                "INSERT INTO seller_accounts (seller_account_id, owner_id, "
                                "trust_level, status, seller_rating) VALUES ($1, $1, 'new', "
                                "'active', $2::numeric)",
                                {pg::Param::text(seller), pg::Param::text(rating)}));
  }
  struct Case {
    const char* what;
    std::pair<double, double> caller;
    contract::SearchRequest request;
    bool nearest_first;
    // The fewest rows a count must find (other tests' sellers rated NaN or infinite keep a few
    // listings at any rating).
    std::size_t kept_rows = 100;
  };
  const Case cases[] = {
      {"a crowd", kSydney, {.limit = 10}, true},
      {"a crowd, few in the whole table",
       kSydney,
       {.min_bedrooms = kManyBedrooms, .limit = 10},
       false},
      {"a crowd, one owner", kSydney, {.limit = 10, .owner_id = owner}, true},
      {"a crowd, its city",
       kSydney,
       {.location = contract::SearchLocationFilter{.city = "Nowhere"}, .limit = 10},
       true},
      {"a crowd, a city with none in the box",
       kSydney,
       {.location = contract::SearchLocationFilter{.city = "Atlantis"}, .limit = 10},
       false},
      {"few in the box", kQuiet, {.limit = 10}, false},
      {"few of the owner in the box", kSydney, {.limit = 10, .owner_id = quiet_owner}, false},
      {"a crowd, its seller's rating", kSydney, {.min_seller_rating = 4.5, .limit = 10}, true},
      // Below the crowd's listings: a count that lost the rating would find enough.
      {"a crowd, a rating few sellers' listings have",
       kSydney,
       {.min_seller_rating = 7.0, .limit = 10},
       false,
       2'000},
  };
  for (const Case& c : cases) {
    const NearMeCosts costs{.box_listings = 1'000, .kept_rows = c.kept_rows};
    SCOPED_TRACE(c.what);
    contract::SearchRequest request = c.request;
    request.is_near_me = true;
    request.user_latitude = c.caller.first;
    request.user_longitude = c.caller.second;
    const auto read = chosen_read(helper_pool(), request, NearMeIndex::kPositions, costs);
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_EQ(*read == NearMeIndex::kPositions, c.nearest_first);
    const SqlStatement search = listing_search_statement(request, *read);
    EXPECT_EQ(read_nearest_first(plan_as_run(search)).value_or(0) > 0, c.nearest_first);
    const SqlStatement boxes = listing_search_statement(request, NearMeIndex::kCoordinateBoxes);
    EXPECT_EQ(ids(search.text, search.params), ids(boxes.text, boxes.params));
  }
}

// What a search counted to choose its read is remembered for a while, by the caller's point and
// the conditions with their values: a search whose box or conditions were counted as few reads
// the boxes without counting again, one whose counts all found enough reads nearest first
// without counting, and another value, another point or a count whose time has passed is
// counted anew.
TEST_F(NearMeSearch, WhatASearchCountedIsRememberedForAWhile) {
  const std::string owner = pg_test::unique_id("near-remember");
  place_crowd_in_sydney(owner, kManyBedrooms);
  const auto near = [](std::pair<double, double> caller, contract::SearchRequest request) {
    request.is_near_me = true;
    request.user_latitude = caller.first;
    request.user_longitude = caller.second;
    request.limit = 10;
    return request;
  };
  const contract::SearchRequest few = near(kSydney, {.min_bedrooms = kManyBedrooms});
  const contract::SearchRequest many = near(kSydney, {.owner_id = owner});
  const contract::SearchRequest nobody = near(kSydney, {.owner_id = owner + "-nobody"});
  // Where the box holds too few, the owner's rows are not counted, and nothing is remembered of
  // them.
  const std::string other_owner = owner + "-other";
  const contract::SearchRequest elsewhere = near({-51.7, -57.85}, {.owner_id = other_owner});
  const NearMeCosts costs{.box_listings = 1'000, .kept_rows = 100};
  const auto choose = [&](const contract::SearchRequest& request, NearMeCounts& remembered) {
    const auto read =
        chosen_read(helper_pool(), request, NearMeIndex::kPositions, costs, &remembered);
    EXPECT_TRUE(read) << read.error().message;
    return read.value_or(NearMeIndex::kCoordinateBoxes);
  };
  const auto costs_of = [&](const contract::SearchRequest& request,
                            const NearMeCounts& remembered) {
    return near_me_read_costs(request, NearMeIndex::kPositions, remembered, costs).value();
  };

  NearMeCounts remembered;
  EXPECT_TRUE(costs_of(few, remembered).box_key);
  EXPECT_EQ(costs_of(few, remembered).counted.size(), 1U);
  EXPECT_EQ(choose(few, remembered), NearMeIndex::kCoordinateBoxes);
  EXPECT_EQ(costs_of(few, remembered).decided, NearMeIndex::kCoordinateBoxes);
  EXPECT_EQ(choose(few, remembered), NearMeIndex::kCoordinateBoxes);

  // The box is remembered: only the owner's rows are counted.
  const NearMeReadCosts owner_only = costs_of(many, remembered);
  EXPECT_FALSE(owner_only.decided);
  EXPECT_FALSE(owner_only.box_key);
  EXPECT_EQ(owner_only.counted.size(), 1U);
  EXPECT_EQ(choose(many, remembered), NearMeIndex::kPositions);
  EXPECT_EQ(costs_of(many, remembered).decided, NearMeIndex::kPositions);
  EXPECT_EQ(choose(many, remembered), NearMeIndex::kPositions);

  EXPECT_EQ(costs_of(nobody, remembered).counted.size(), 1U);
  EXPECT_EQ(choose(nobody, remembered), NearMeIndex::kCoordinateBoxes);
  EXPECT_TRUE(costs_of(elsewhere, remembered).box_key);
  EXPECT_EQ(choose(elsewhere, remembered), NearMeIndex::kCoordinateBoxes);
  const NearMeReadCosts other_owner_here =
      costs_of(near(kSydney, {.owner_id = other_owner}), remembered);
  EXPECT_FALSE(other_owner_here.decided);
  EXPECT_EQ(other_owner_here.counted.size(), 1U);

  NearMeCounts forgetful(std::chrono::steady_clock::now,
                         std::chrono::steady_clock::duration::zero());
  EXPECT_EQ(choose(few, forgetful), NearMeIndex::kCoordinateBoxes);
  EXPECT_FALSE(costs_of(few, forgetful).decided);
  EXPECT_TRUE(costs_of(few, forgetful).box_key);
}

// A condition that keeps too few listings of the table for the nearest-first read to find its
// page and margin within its budget, were they spread evenly, reads the boxes, however many it
// keeps: that count times the listings in the table, over the budget (4,000 listings with a
// condition on the listing, 32,000 without). Here the crowd of Sydney alone, with its statistics,
// in a schema of its own; six of its listings have seven bedrooms.
TEST_F(NearMeSearch, AConditionThatKeepsTooFewForTheBudgetReadsTheBoxes) {
  const std::string owner = pg_test::unique_id("near-budget");
  const std::string schema = pg_test::unique_id("near_budget");
  place_crowd_in_sydney(owner, 0);
  copy_into_schema(schema, owner,
                   {"INSERT INTO " + schema +
                        ".property_listings (listing_id, bedrooms) SELECT listing_id, 7 FROM " +
                        schema + ".listings WHERE price_amount = 999",
                    "ANALYZE " + schema + ".listings"});
  const auto pool = pool_on_schema(schema);
  ASSERT_TRUE(pool);
  struct Case {
    const char* what;
    contract::SearchRequest request;
    bool nearest_first;
  };
  // A page of 10 and its margin are 20 listings, one of 50 and its margin 70: among the 4,506
  // listings, 23 and 79 kept in the table would give them within 4,000 listings, 3 and 10 within
  // 32,000.
  const Case cases[] = {
      {"six on the listing", {.price = contract::SearchPriceFilter{.min_amount = 999.0}}, false},
      {"the crowd on the listing", {.price = contract::SearchPriceFilter{.max_amount = 1.0}}, true},
      {"six on the property row", {.min_bedrooms = 7}, true},
      {"six on the property row, a page of 50", {.min_bedrooms = 7, .limit = 50}, false},
  };
  // No fixed count decides here, only the budget.
  const NearMeCosts costs{.box_listings = 1'000, .kept_rows = 1};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    contract::SearchRequest request = c.request;
    if (!request.limit) request.limit = 10;
    request.is_near_me = true;
    request.user_latitude = kSydney.first;
    request.user_longitude = kSydney.second;
    const auto read = chosen_read(*pool, request, NearMeIndex::kPositions, costs);
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_EQ(*read == NearMeIndex::kPositions, c.nearest_first);
  }
  EXPECT_TRUE(execute_on_pool(helper_pool(), "DROP SCHEMA " + schema + " CASCADE", {}));
}

// A running repository notices an index of positions created or dropped under it: it asks
// again once its time to ask again (a minute unless set) has passed, and at once after a search
// failed.
TEST_F(NearMeSearch, ARunningRepositoryNoticesTheIndexOfPositionsComeAndGo) {
  const std::string owner = pg_test::unique_id("near-notice");
  const std::string schema = pg_test::unique_id("notice_positions");
  place_around_madrid(owner);
  copy_into_schema(schema, owner);
  const auto pool = pool_on_schema(schema);
  ASSERT_TRUE(pool);
  PgListingRepository asks_each_time(pool, std::chrono::steady_clock::duration::zero());
  PgListingRepository asks_each_minute(pool);
  auto now = std::chrono::steady_clock::now();
  PgListingRepository asks_after_a_minute(pool, std::chrono::minutes(1), [&now] { return now; });
  const auto index = [](PgListingRepository& repository) {
    const auto found = repository.near_me_index();
    EXPECT_TRUE(found) << found.error().message;
    return found.value_or(NearMeIndex::kCoordinateBoxes);
  };
  const auto run = [&](const std::string& statement) {
    ASSERT_TRUE(execute_on_pool(helper_pool(), statement, {})) << statement;
  };
  EXPECT_EQ(index(asks_each_time), NearMeIndex::kCoordinateBoxes);
  EXPECT_EQ(index(asks_each_minute), NearMeIndex::kCoordinateBoxes);
  EXPECT_EQ(index(asks_after_a_minute), NearMeIndex::kCoordinateBoxes);

  run("CREATE INDEX positions ON " + schema +
      ".listings USING spgist (point(longitude, latitude)) WHERE latitude BETWEEN -90 AND 90 "
      "AND longitude BETWEEN -180 AND 180");
  EXPECT_EQ(index(asks_each_time), NearMeIndex::kPositions);
  EXPECT_EQ(index(asks_each_minute), NearMeIndex::kCoordinateBoxes);
  // A minute after it last asked, and not before.
  now += std::chrono::seconds(59);
  EXPECT_EQ(index(asks_after_a_minute), NearMeIndex::kCoordinateBoxes);
  now += std::chrono::seconds(1);
  EXPECT_EQ(index(asks_after_a_minute), NearMeIndex::kPositions);
  // A search that fails (here on a table gone) has the next one ask again.
  run("ALTER TABLE " + schema + ".property_listings RENAME TO property_listings_gone");
  EXPECT_FALSE(asks_each_minute.search(
      {.is_near_me = true, .user_latitude = kMadrid.first, .user_longitude = kMadrid.second}));
  run("ALTER TABLE " + schema + ".property_listings_gone RENAME TO property_listings");
  EXPECT_EQ(index(asks_each_minute), NearMeIndex::kPositions);

  run("DROP INDEX " + schema + ".positions");
  EXPECT_EQ(index(asks_each_time), NearMeIndex::kCoordinateBoxes);
  EXPECT_EQ(index(asks_each_minute), NearMeIndex::kPositions);
  now += std::chrono::seconds(59);
  EXPECT_EQ(index(asks_after_a_minute), NearMeIndex::kPositions);
  now += std::chrono::seconds(1);
  EXPECT_EQ(index(asks_after_a_minute), NearMeIndex::kCoordinateBoxes);
  run("DROP SCHEMA " + schema + " CASCADE");
}

}  // namespace
}  // namespace repositories
