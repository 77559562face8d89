#include "repositories/postgres/near_me_box.hpp"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "pg/support/database_fixture.hpp"
#include "repositories/postgres/listing_search_query.hpp"
#include "repositories/postgres/pool_statement.hpp"

namespace repositories {
namespace {

constexpr double kRadiansPerDegree = std::numbers::pi / 180.0;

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

class NearMeBoxSearch : public pg_test::DatabaseTest {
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
};

// The search with its boxes finds exactly the listings, in the same order, that the distance
// alone finds, around random points and points near the poles and the antimeridian, among
// listings placed a hair inside and outside the circle, and listings whose stored coordinates
// lie beyond the ranges but near by the distance; listings stored with NaN or infinite
// coordinates change nothing.
TEST_F(NearMeBoxSearch, FindsWhatTheDistanceAloneFinds) {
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
  const auto place = [&](std::pair<double, double> point) {
    latitudes.push_back(point.first);
    longitudes.push_back(point.second);
  };
  for (const auto& [latitude, longitude] : callers) {
    for (int i = 0; i < 24; ++i) {
      // A relative hair from 1e-12 to 1e-3 of the radius, inside or outside.
      const double hair = (i % 2 == 0 ? 1 : -1) * std::pow(10.0, uniform(-12.0, -3.0));
      place(destination(latitude, longitude, uniform(0, 2 * std::numbers::pi),
                        kNearMeRadiusKm * (1 + hair)));
    }
    for (int i = 0; i < 6; ++i) {
      place(destination(latitude, longitude, uniform(0, 2 * std::numbers::pi), uniform(0, 100)));
    }
    // The same places written beyond the ranges: a longitude a turn away, and a latitude
    // mirrored over the pole.
    const auto [near_latitude, near_longitude] =
        destination(latitude, longitude, uniform(0, 2 * std::numbers::pi), uniform(0, 49));
    place({near_latitude, near_longitude + (near_longitude < 0 ? 360.0 : -360.0)});
    place({(near_latitude < 0 ? -180.0 : 180.0) - near_latitude, near_longitude + 180.0});
  }
  const std::string owner = pg_test::unique_id("near-owner");
  const auto insert = [&](std::string_view batch, const std::vector<double>& batch_latitudes,
                          const std::vector<double>& batch_longitudes) {
    ASSERT_TRUE(execute_on_pool(
        helper_pool(),
        "INSERT INTO listings (listing_id, owner_id, schema_version, product_name, "
        "price_currency, price_amount, country_code, country_name, city, picture_urls, "
        "description, status, version, create_idempotency_key, listing_type, latitude, "
        "longitude) "
        "SELECT $1 || $4 || n, $1, '1.0', 'Placed', 'EUR', 1, 'ZZ', 'Nowhere', 'Nowhere', '[]', "
        "'', 'active', 1, $1 || $4 || n, 'product', latitude, longitude "
        "FROM unnest($2::float8[], $3::float8[]) WITH ORDINALITY AS p (latitude, longitude, n)",
        {pg::Param::text(owner), pg::Param::text(array_text(batch_latitudes)),
         pg::Param::text(array_text(batch_longitudes)), pg::Param::text(batch)}));
  };
  insert("-", latitudes, longitudes);

  const std::string distance =
      "6371 * acos(LEAST(1.0, GREATEST(-1.0, sin(radians($2)) * sin(radians(l.latitude)) + "
      "cos(radians($2)) * cos(radians(l.latitude)) * cos(radians(l.longitude) - "
      "radians($3)))))";
  const std::string distance_alone =
      "SELECT l.listing_id FROM listings l WHERE l.owner_id = $1 AND l.latitude IS NOT NULL AND "
      "l.longitude IS NOT NULL AND (l.geolocation_opt_out IS NULL OR l.geolocation_opt_out = "
      "false) AND " +
      distance + " <= 50 ORDER BY " + distance + ", l.listing_id";
  std::vector<std::vector<std::string>> expected;
  for (const auto& [latitude, longitude] : callers) {
    expected.push_back(ids(distance_alone, {pg::Param::text(owner), pg::Param::float8(latitude),
                                            pg::Param::float8(longitude)}));
    // Below the page size, so that the page holds every listing found.
    ASSERT_LT(expected.back().size(), 200u);
  }

  // Coordinates that place a listing nowhere, as another program may store them: the search
  // neither fails on them (an infinite one did) nor finds them (a NaN one was at distance 0).
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  constexpr double kInfinity = std::numeric_limits<double>::infinity();
  insert("-nowhere-", {kNaN, 10.0, kNaN, kInfinity, -kInfinity, 0.0, 0.0, kInfinity, 95.0},
         {10.0, kNaN, kNaN, 0.0, 0.0, kInfinity, -kInfinity, kNaN, -kInfinity});

  int found = 0;
  for (std::size_t i = 0; i < callers.size(); ++i) {
    const auto [latitude, longitude] = callers[i];
    SCOPED_TRACE(std::to_string(latitude) + ", " + std::to_string(longitude));
    const SqlStatement search = listing_search_statement({.limit = 200,
                                                          .is_near_me = true,
                                                          .user_latitude = latitude,
                                                          .user_longitude = longitude,
                                                          .owner_id = owner});
    EXPECT_EQ(search.text.find("BETWEEN") != std::string::npos,
              std::abs(latitude) <= 90 && std::abs(longitude) <= 180);
    EXPECT_EQ(ids(search.text, search.params), expected[i]);
    found += static_cast<int>(expected[i].size());
  }
  // About half of the listings at the edge of each circle, and more.
  EXPECT_GT(found, static_cast<int>(callers.size()) * 12);
}

}  // namespace
}  // namespace repositories
