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
#include <thread>
#include <tuple>
#include <vector>

#include "deadline/deadline.hpp"
#include "pg/support/database_fixture.hpp"
#include "repositories/postgres/listing_search_query.hpp"
#include "repositories/postgres/listing_search_run.hpp"
#include "repositories/postgres/near_me_box.hpp"
#include "repositories/postgres/near_me_race.hpp"
#include "repositories/postgres/near_me_winners.hpp"
#include "repositories/postgres/pg_listing_repository.hpp"
#include "repositories/postgres/pool_statement.hpp"
#include "repositories/postgres/storage_error.hpp"
#include "support/build_speed.hpp"

namespace repositories {
namespace {

constexpr double kRadiansPerDegree = std::numbers::pi / 180.0;

TEST(NearMeWinners, RemembersEachKeyWhileFreshAndStaysBounded) {
  using std::chrono::milliseconds;
  NearMeWinners winners;
  EXPECT_EQ(winners.find("a"), std::nullopt);
  winners.remember("a", {NearMeIndex::kPositions, milliseconds(3)});
  winners.remember("b", {NearMeIndex::kCoordinateBoxes, milliseconds(4)});
  EXPECT_EQ(winners.find("a").value().read, NearMeIndex::kPositions);
  EXPECT_EQ(winners.find("a").value().took, milliseconds(3));
  EXPECT_EQ(winners.find("b").value().read, NearMeIndex::kCoordinateBoxes);
  winners.remember("a", {NearMeIndex::kCoordinateBoxes, milliseconds(5)});
  EXPECT_EQ(winners.find("a").value().read, NearMeIndex::kCoordinateBoxes);
  winners.forget("a");
  EXPECT_EQ(winners.find("a"), std::nullopt);
  EXPECT_TRUE(winners.find("b"));

  // Past the capacity, the oldest winners make room for the new.
  for (std::size_t i = 0; i < NearMeWinners::kCapacity + 10; ++i) {
    winners.remember("key " + std::to_string(i), {NearMeIndex::kPositions, milliseconds(1)});
  }
  EXPECT_EQ(winners.find("b"), std::nullopt);
  EXPECT_EQ(winners.find("key 7"), std::nullopt);
  for (const std::size_t kept :
       {std::size_t{10}, NearMeWinners::kCapacity / 2, NearMeWinners::kCapacity + 9}) {
    EXPECT_TRUE(winners.find("key " + std::to_string(kept))) << kept;
  }

  // A winner is kept for a minute from its race.
  auto now = std::chrono::steady_clock::time_point();
  NearMeWinners timed([&now] { return now; });
  timed.remember("early", {NearMeIndex::kPositions, milliseconds(1)});
  now += std::chrono::seconds(30);
  timed.remember("later", {NearMeIndex::kPositions, milliseconds(1)});
  now += std::chrono::seconds(29);
  EXPECT_TRUE(timed.find("early"));
  now += std::chrono::seconds(1);
  EXPECT_EQ(timed.find("early"), std::nullopt);
  EXPECT_TRUE(timed.find("later"));
  now += std::chrono::seconds(30);
  EXPECT_EQ(timed.find("later"), std::nullopt);
}

// A nearest-first winner is slower than the boxes were once it takes more than its time in the
// race by a tenth or 2 ms, whichever is more.
TEST(NearMeWinners, ANearestFirstReadIsSlowerThanTheRaceBeyondItsSlack) {
  using std::chrono::microseconds;
  struct Case {
    microseconds raced;
    microseconds took;
    bool slower;
  };
  for (const Case& c : {Case{microseconds(1'000), microseconds(3'000), false},
                        Case{microseconds(1'000), microseconds(3'001), true},
                        Case{microseconds(100'000), microseconds(110'000), false},
                        Case{microseconds(100'000), microseconds(110'001), true},
                        Case{microseconds(30'000), microseconds(1'000), false}}) {
    SCOPED_TRACE(std::to_string(c.raced.count()) + " us, then " + std::to_string(c.took.count()));
    EXPECT_EQ(slower_than_the_race(c.took, c.raced), c.slower);
  }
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
      found.push_back(result->row(i).required<std::string>("listing_id").value_or("?"));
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
  std::shared_ptr<pg::Pool> pool_on_schema(const std::string& schema, std::string_view options = {},
                                           pg::PoolSettings settings = {}) {
    auto pool = pg::Pool::create(url_ + (url_.find('?') == std::string::npos ? "?" : "&") +
                                     "options=-csearch_path%3D" + schema + std::string(options),
                                 std::move(settings));
    EXPECT_TRUE(pool) << pool.error().message;
    return pool.value_or(nullptr);
  }

  // The ids of the page of `request` as the race of its two reads gives it, on two connections of
  // the helper pool.
  std::vector<std::string> raced_ids(const contract::SearchRequest& request) {
    auto first = helper_pool().acquire();
    auto second = helper_pool().acquire();
    EXPECT_TRUE(first && second);
    if (!first || !second) return {};
    const auto end = race_near_me_reads(
        std::move(*first), listing_search_statement(request, NearMeIndex::kCoordinateBoxes),
        std::move(*second), listing_search_statement(request, NearMeIndex::kPositions));
    EXPECT_TRUE(end) << end.error().message;
    std::vector<std::string> found;
    for (int i = 0; end && i < end->page.row_count(); ++i) {
      found.push_back(end->page.row(i).required<std::string>("listing_id").value_or("?"));
    }
    return found;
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
    bool raced;  // both reads at once, the page of the first to end
  };
  for (const Read& read : {Read{"coordinate boxes", NearMeIndex::kCoordinateBoxes, false},
                           Read{"positions", NearMeIndex::kPositions, false},
                           Read{"the race", NearMeIndex::kPositions, true}}) {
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
      const SqlStatement search = listing_search_statement(request, index);
      // A caller's point outside the ranges reads every listing, in either form; near a pole or
      // the antimeridian the index of positions gives way to the boxes.
      const bool in_range = std::abs(latitude) <= 90 && std::abs(longitude) <= 180;
      const bool nearest_first = search.text.find(" <-> point(") != std::string::npos;
      if (index == NearMeIndex::kCoordinateBoxes) {
        EXPECT_FALSE(nearest_first);
        EXPECT_EQ(search.text.find("l.latitude BETWEEN") != std::string::npos, in_range);
      }
      read_nearest_first += nearest_first ? 1 : 0;
      EXPECT_EQ(read.raced ? raced_ids(request) : ids(search.text, search.params), expected[i]);
      found += static_cast<int>(expected[i].size());
    }
    if (index == NearMeIndex::kPositions) {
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
// order, read nearest first, in the boxes and by their race: the index's planar order is not the
// distance's, and the page must follow the distance.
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
        const contract::SearchRequest request{.price = filter.price,
                                              .min_seller_rating = filter.min_seller_rating,
                                              .min_bedrooms = filter.min_bedrooms,
                                              .limit = limit,
                                              .is_near_me = true,
                                              .user_latitude = latitude,
                                              .user_longitude = longitude,
                                              .owner_id = owner};
        const SqlStatement search = listing_search_statement(request, NearMeIndex::kPositions);
        EXPECT_EQ(ids(search.text, search.params), expected);
        const SqlStatement boxes = listing_search_statement(request, NearMeIndex::kCoordinateBoxes);
        EXPECT_EQ(ids(boxes.text, boxes.params), expected);
        EXPECT_EQ(raced_ids(request), expected);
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
// or, with a condition on the listing that keeps few of the crowd, its budget of 4,000 listings
// before it turns to the boxes.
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
  // Six listings of the crowd's 4,506 keep too few of its budget: the reading stops after it.
  EXPECT_EQ(read_nearest_first(plan({.price = contract::SearchPriceFilter{.min_amount = 999.0},
                                     .limit = 10,
                                     .owner_id = owner})),
            4'000L);
}

// Where the nearest-first reading ends among ties, the read of every listing within the page's
// distance reaches as far north and south as that distance and no further: a listing due north
// just inside it is on the page, and a crowd beyond it, which a square as wide as the circle's
// longitudes would take in at this latitude, is not read.
TEST_F(NearMeSearch, TheReadWithinThePagesDistanceReachesNorthAndSouthAsFarAsTheDistance) {
  constexpr std::pair<double, double> kCaller = {61.5, 24.0};
  const auto from_caller = [&](double bearing, double km) {
    return destination(kCaller.first, kCaller.second, bearing, km);
  };
  const std::string owner = pg_test::unique_id("near-north");
  // The ties: 200 listings at one point 10 km south; the reading of a page of 10 stops among them.
  const auto ties = from_caller(std::numbers::pi, 10.0);
  place(owner, "b", std::vector<double>(200, ties.first), std::vector<double>(200, ties.second));
  // Due north, a hair nearer than the ties.
  const auto north = from_caller(0.0, 9.99);
  place(owner, "c", {north.first}, {north.second});
  // 1,000 listings 15 km north: beyond the page's distance, within the square of its longitudes
  // (21 km each way at this latitude).
  const auto crowd = from_caller(0.0, 15.0);
  place(owner, "a", std::vector<double>(1000, crowd.first),
        std::vector<double>(1000, crowd.second));

  const contract::SearchRequest request{.limit = 10,
                                        .is_near_me = true,
                                        .user_latitude = kCaller.first,
                                        .user_longitude = kCaller.second,
                                        .owner_id = owner};
  const std::vector<std::string> expected =
      nearest_by_distance_alone(owner, kCaller.first, kCaller.second, 10);
  ASSERT_EQ(expected.size(), 10u);
  ASSERT_EQ(expected[0], owner + "c0001");
  const SqlStatement search = listing_search_statement(request, NearMeIndex::kPositions);
  EXPECT_EQ(ids(search.text, search.params), expected);
  EXPECT_EQ(raced_ids(request), expected);

  // The read within the page's distance (the scan that tests the window, by its index or after
  // another) kept the ties and the one due north, and none of the crowd.
  const std::vector<std::string> lines = plan_as_run(search);
  std::optional<long> within;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].find("Scan") == std::string::npos) continue;
    for (std::size_t j = i + 1;
         j < lines.size() && lines[j].compare(lines[j].find_first_not_of(' '), 2, "->") != 0;
         ++j) {
      const std::size_t rows = lines[i].find("actual rows=");
      if (lines[j].find("<@") != std::string::npos && rows != std::string::npos) {
        within = std::stol(lines[i].substr(rows + 12));
      }
    }
  }
  ASSERT_TRUE(within) << text_of(lines);
  EXPECT_EQ(*within, 201) << text_of(lines);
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

// The race of the two reads on connections of two pools, one on a copy of the listings that a
// transaction of the test locks, so that the read there waits and the other wins, each in turn.
class NearMeRace : public NearMeSearch {
 protected:
  void SetUp() override {
    NearMeSearch::SetUp();
    owner_ = pg_test::unique_id("near-race");
    schema_ = pg_test::unique_id("near_race");
    place_around_madrid(owner_);
    copy_into_schema(schema_, owner_);
    expected_ = nearest_by_distance_alone(owner_, kMadrid.first, kMadrid.second, 25);
    ASSERT_EQ(expected_.size(), 25u);
  }
  void TearDown() override {
    EXPECT_TRUE(execute_on_pool(helper_pool(), "DROP SCHEMA " + schema_ + " CASCADE", {}));
  }

  contract::SearchRequest request() const {
    return {.limit = 25,
            .is_near_me = true,
            .user_latitude = kMadrid.first,
            .user_longitude = kMadrid.second,
            .owner_id = owner_};
  }
  static std::vector<std::string> ids_of(const pg::Result& page) {
    std::vector<std::string> found;
    for (int i = 0; i < page.row_count(); ++i) {
      found.push_back(page.row(i).required<std::string>("listing_id").value_or("?"));
    }
    return found;
  }

  // A transaction on the helper pool that holds the copy's listings locked until it ends.
  std::optional<pg::PooledConnection> lock_the_copy() {
    auto holder = helper_pool().acquire();
    EXPECT_TRUE(holder) << holder.error().message;
    if (!holder) return std::nullopt;
    EXPECT_TRUE(holder->execute("BEGIN"));
    EXPECT_TRUE(holder->execute("LOCK TABLE " + schema_ + ".listings IN ACCESS EXCLUSIVE MODE"));
    return std::move(*holder);
  }

  // Waits, within a few seconds, until every statement given up on the pool's connections so far
  // is over.
  static void wait_until_settled(pg::Pool& pool) {
    const deadline::Scoped a_few_seconds(std::chrono::steady_clock::now() +
                                         std::chrono::seconds(5));
    pool.abandoned_statements().wait_until_settled(pool.abandoned_statements().mark());
  }

  std::string owner_;
  std::string schema_;
  std::vector<std::string> expected_;
};

// Whichever read ends first gives the page, without waiting for the other, which is cancelled
// (its lock wait, here) and whose connection goes back to its pool with its session and the
// statement it prepared: a pool of one connection hands out that very session again, idle, while
// the lock is still held.
TEST_F(NearMeRace, EitherReadWinsAndTheLoserGoesBackToItsPool) {
  const SqlStatement boxes = listing_search_statement(request(), NearMeIndex::kCoordinateBoxes);
  const SqlStatement nearest = listing_search_statement(request(), NearMeIndex::kPositions);
  for (const NearMeIndex waits : {NearMeIndex::kCoordinateBoxes, NearMeIndex::kPositions}) {
    SCOPED_TRACE(waits == NearMeIndex::kPositions ? "nearest first waits" : "the boxes wait");
    const auto locked_pool = pool_on_schema(schema_, {}, {.max_connections = 1});
    const auto free_pool = make_pool();
    ASSERT_TRUE(locked_pool && free_pool);
    auto locked = locked_pool->acquire();
    auto free = free_pool->acquire();
    ASSERT_TRUE(locked && free);
    const SqlStatement& waiting = waits == NearMeIndex::kPositions ? nearest : boxes;
    // Prepared on both first: a race of a statement's first run on a connection names no winner.
    for (pg::PooledConnection* connection : {&*locked, &*free}) {
      for (const SqlStatement* statement : {&boxes, &nearest}) {
        ASSERT_TRUE(connection->execute(statement->text, statement->params));
      }
    }
    const std::int32_t locked_pid = backend_pid(*locked);
    auto holder = lock_the_copy();
    ASSERT_TRUE(holder);

    const auto end = [&] {
      const deadline::Scoped at_most(std::chrono::steady_clock::now() + std::chrono::seconds(5));
      return waits == NearMeIndex::kPositions
                 ? race_near_me_reads(std::move(*free), boxes, std::move(*locked), nearest)
                 : race_near_me_reads(std::move(*locked), boxes, std::move(*free), nearest);
    }();
    ASSERT_TRUE(end) << end.error().message;
    EXPECT_EQ(ids_of(end->page), expected_);
    ASSERT_TRUE(end->winner);
    EXPECT_NE(end->winner->read, waits);

    // The pool of one has no other connection to give: the loser's, once the server ended it.
    auto back = [&] {
      const deadline::Scoped at_most(std::chrono::steady_clock::now() + std::chrono::seconds(5));
      return locked_pool->acquire();
    }();
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(backend_pid(*back), locked_pid);
    const auto prepared =
        back->execute("SELECT count(*)::int8 AS n FROM pg_prepared_statements WHERE statement = $1",
                      {pg::Param::text(waiting.text)});
    ASSERT_TRUE(prepared) << prepared.error().message;
    EXPECT_EQ(prepared->row(0).required<std::int64_t>("n").value_or(0), 1);
    // Its statement counts as over once the thread that gave it back is done (a moment after).
    EXPECT_NO_THROW(wait_until_settled(*locked_pool));
    EXPECT_TRUE(holder->execute("ROLLBACK"));
  }
}

// A read that fails (its connection lost, or its statement refused) leaves the page to the other,
// and the race then remembers no winner; where both fail, the race fails. A statement that a
// schema change made stale is prepared again and races on.
TEST_F(NearMeRace, AFailedReadLeavesThePageToTheOther) {
  const SqlStatement boxes = listing_search_statement(request(), NearMeIndex::kCoordinateBoxes);
  const SqlStatement nearest = listing_search_statement(request(), NearMeIndex::kPositions);
  const auto pool = pool_on_schema(schema_);
  ASSERT_TRUE(pool);
  const auto terminate = [&](pg::PooledConnection& connection) {
    const std::int32_t pid = backend_pid(connection);
    ASSERT_TRUE(
        execute_on_pool(helper_pool(), "SELECT pg_terminate_backend($1)", {pg::Param::int4(pid)}));
    for (int attempt = 0; attempt < 250; ++attempt) {
      const auto left = execute_on_pool(
          helper_pool(), "SELECT count(*)::int8 AS n FROM pg_stat_activity WHERE pid = $1",
          {pg::Param::int4(pid)});
      if (left && left->row(0).required<std::int64_t>("n").value_or(1) == 0) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  };
  // The race remembers a winner only where the other read had not failed when it ended.
  struct Case {
    const char* what;
    bool boxes_lost;
    bool nearest_lost;
  };
  for (const Case& c :
       {Case{"the boxes' connection lost", true, false},
        Case{"the nearest-first connection lost", false, true}, Case{"both lost", true, true}}) {
    SCOPED_TRACE(c.what);
    auto first = pool->acquire();
    auto second = pool->acquire();
    ASSERT_TRUE(first && second);
    if (c.boxes_lost) terminate(*first);
    if (c.nearest_lost) terminate(*second);
    const auto end = race_near_me_reads(std::move(*first), boxes, std::move(*second), nearest);
    if (c.boxes_lost && c.nearest_lost) {
      EXPECT_FALSE(end);
      continue;
    }
    ASSERT_TRUE(end) << end.error().message;
    EXPECT_EQ(ids_of(end->page), expected_);
    if (end->winner) {
      EXPECT_EQ(end->winner->read,
                c.boxes_lost ? NearMeIndex::kPositions : NearMeIndex::kCoordinateBoxes);
    }
  }

  // Both statements prepared on both connections, then a column of their rows changes its type.
  auto first = pool->acquire();
  auto second = pool->acquire();
  ASSERT_TRUE(first && second);
  for (pg::PooledConnection* connection : {&*first, &*second}) {
    for (const SqlStatement* statement : {&boxes, &nearest}) {
      ASSERT_TRUE(connection->execute(statement->text, statement->params));
    }
  }
  ASSERT_TRUE(execute_on_pool(helper_pool(),
                              "ALTER TABLE " + schema_ +
                                  ".listings ALTER COLUMN city TYPE text "
                                  "COLLATE \"C\"",
                              {}));
  const auto end = race_near_me_reads(std::move(*first), boxes, std::move(*second), nearest);
  ASSERT_TRUE(end) << end.error().message;
  EXPECT_EQ(ids_of(end->page), expected_);
  EXPECT_TRUE(end->winner);
}

// At the call's deadline both reads are given up on: the race throws the deadline at once, and
// both connections go back to the pool once their cancels ended them, idle, while the lock that
// held them is still taken.
TEST_F(NearMeRace, TheDeadlineEndsBothReadsAndLeavesNothingBusy) {
  const SqlStatement boxes = listing_search_statement(request(), NearMeIndex::kCoordinateBoxes);
  const SqlStatement nearest = listing_search_statement(request(), NearMeIndex::kPositions);
  const auto pool = pool_on_schema(schema_);
  ASSERT_TRUE(pool);
  auto first = pool->acquire();
  auto second = pool->acquire();
  ASSERT_TRUE(first && second);
  const std::set<std::int32_t> pids = {backend_pid(*first), backend_pid(*second)};
  auto holder = lock_the_copy();
  ASSERT_TRUE(holder);
  const auto start = std::chrono::steady_clock::now();
  {
    const deadline::Scoped soon(start + std::chrono::milliseconds(200));
    EXPECT_THROW(static_cast<void>(
                     race_near_me_reads(std::move(*first), boxes, std::move(*second), nearest)),
                 deadline::Reached);
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start,
            test_support::for_this_build(std::chrono::milliseconds(400)));
  wait_until_settled(*pool);
  const auto busy = execute_on_pool(helper_pool(),
                                    "SELECT count(*)::int8 AS n FROM pg_stat_activity WHERE pid = "
                                    "ANY($1::int4[]) AND state <> 'idle'",
                                    {pg::Param::text("{" + std::to_string(*pids.begin()) + "," +
                                                     std::to_string(*pids.rbegin()) + "}")});
  ASSERT_TRUE(busy) << busy.error().message;
  EXPECT_EQ(busy->row(0).required<std::int64_t>("n").value_or(-1), 0);
  std::set<std::int32_t> back;
  std::vector<pg::PooledConnection> idle;
  for (int i = 0; i < 2; ++i) {
    auto connection = pool->try_acquire();
    ASSERT_TRUE(connection);
    back.insert(backend_pid(*connection));
    idle.push_back(std::move(*connection));
  }
  EXPECT_EQ(back, pids);
  EXPECT_TRUE(holder->execute("ROLLBACK"));
}

// The first search of a place and its conditions races where a second connection is idle, and
// its winner is remembered: the searches after it read the winner alone, until a minute has
// passed or the remembered nearest-first read became slower than its race, when the next search
// races again. Without an idle second connection the search reads the boxes alone and remembers
// nothing. Every page is the distance's.
TEST_F(NearMeRace, TheWinnerIsReadAloneUntilItExpiresOrTurnsSlow) {
  ASSERT_TRUE(execute_on_pool(helper_pool(),
                              "CREATE INDEX ON " + schema_ +
                                  ".listings USING spgist (point(longitude, latitude)) WHERE "
                                  "latitude BETWEEN -90 AND 90 AND longitude BETWEEN -180 AND 180",
                              {}));
  const auto pool = pool_on_schema(schema_);
  ASSERT_TRUE(pool);
  {
    // Two connections opened, so that the pool has a second one idle.
    auto first = pool->acquire();
    auto second = pool->acquire();
    ASSERT_TRUE(first && second);
  }
  auto now = std::chrono::steady_clock::now();
  NearMeWinners winners([&now] { return now; });
  const std::string key = near_me_race_key(request(), NearMeIndex::kPositions).value();
  const auto search = [&](pg::Pool& on) {
    // The loser of a race before goes back to the pool once its cancel ended it: a search meanwhile
    // finds no second connection idle.
    wait_until_settled(on);
    const auto listings = run_listing_search_query(on, request(), NearMeIndex::kPositions, winners);
    EXPECT_TRUE(listings) << listings.error().message;
    std::set<std::string> found;
    for (const auto& listing : listings.value_or(std::vector<contract::ListingSummary>{})) {
      found.insert(listing.listing_id);
    }
    EXPECT_EQ(found, std::set<std::string>(expected_.begin(), expected_.end()));
  };
  constexpr auto kHour = std::chrono::hours(1);

  // The first races on new sessions, where a statement runs for the first time, name no winner;
  // once both statements are prepared on both connections, the race's winner is remembered.
  search(*pool);
  EXPECT_EQ(winners.find(key), std::nullopt);
  for (int i = 0; i < 4 && !winners.find(key); ++i) search(*pool);
  const std::optional<NearMeWinner> raced = winners.find(key);
  ASSERT_TRUE(raced);
  EXPECT_LT(raced->took, std::chrono::seconds(5));

  // A remembered winner is read alone: the race would have remembered its own time.
  for (const NearMeIndex read : {NearMeIndex::kCoordinateBoxes, NearMeIndex::kPositions}) {
    winners.remember(key, {read, kHour});
    search(*pool);
    EXPECT_EQ(winners.find(key).value_or(NearMeWinner{read, {}}).took, kHour);
  }
  // After a minute the search races again.
  now += std::chrono::minutes(1);
  for (int i = 0; i < 4 && !winners.find(key); ++i) search(*pool);
  EXPECT_LT(winners.find(key).value_or(NearMeWinner{{}, kHour}).took, kHour);

  // A nearest-first winner that now takes longer than its race (here behind a lock held for a
  // moment) is forgotten.
  winners.remember(key, {NearMeIndex::kPositions, std::chrono::milliseconds(1)});
  auto holder = lock_the_copy();
  ASSERT_TRUE(holder);
  std::thread release([&holder] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(holder->execute("ROLLBACK"));
  });
  search(*pool);
  release.join();
  EXPECT_EQ(winners.find(key), std::nullopt);

  // So is one that reaches the call's deadline (the lock held past it).
  winners.remember(key, {NearMeIndex::kPositions, std::chrono::milliseconds(1)});
  {
    auto held = lock_the_copy();
    ASSERT_TRUE(held);
    wait_until_settled(*pool);
    const deadline::Scoped short_call(std::chrono::steady_clock::now() +
                                      std::chrono::milliseconds(200));
    EXPECT_THROW(static_cast<void>(run_listing_search_query(*pool, request(),
                                                            NearMeIndex::kPositions, winners)),
                 deadline::Reached);
  }
  EXPECT_EQ(winners.find(key), std::nullopt);

  // A pool of one connection has no second: the boxes alone, nothing remembered.
  const auto single = pool_on_schema(schema_, {}, {.max_connections = 1});
  ASSERT_TRUE(single);
  search(*single);
  EXPECT_EQ(winners.find(key), std::nullopt);
}

}  // namespace
}  // namespace repositories
