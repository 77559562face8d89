// The PostgreSQL back end at marketplace scale: every kind of listing search, get_listing,
// agent_query, and the two negotiation writes, over a table of many listings loaded in bulk. Each
// case reports its time and the exchanges with the server it costs.
//
// Needs MARKETPLACE_BENCH_DATABASE_URL: a throwaway database with tests/pg/schema.sql loaded.
// The benchmark EMPTIES every table of that database and fills it again with
// MARKETPLACE_BENCH_LISTINGS listings (default 200000) and 20,000 seller accounts, in one of
// eight shapes that MARKETPLACE_BENCH_FILL names:
// - grid (the default): about 1,000 cities in 40 countries on a grid over Europe, each listing
//   a few kilometres from its city's centre; 10% services, 10% properties; three currencies and
//   every category, in turns.
// - uniform: the same kinds of listing with their members drawn at random (a fixed seed, so
//   every load is the same): coordinates spread evenly over latitudes 35 to 65 and longitudes
//   -10 to 30, 50,000 owners of whom 20,000 have an account, 0.2% of listings not active. The
//   planner sees other statistics than the grid's, and a search plan must hold on both.
// - clustered: listings crowd into two cities and many small towns, as on a real marketplace,
//   with one category holding nearly every product and a fifth of listings without coordinates
//   (drawn at random from a fixed seed; clustered_fill() gives the proportions).
// - dense: one centre holding many listings at one point and around it, and filters on the
//   joined rows that keep few rows in the whole table (dense_fill()).
// - towns: thousands of towns of tens to hundreds of listings over a continent, with filters
//   whose rows all lie in other towns (towns_fill()).
// - roads: listings along six long roads of varying density (roads_fill()).
// - city: a city whose listings stand about 100 to a point, far from every other listing
//   (city_fill()).
// - metro: a metro of half the listings, far from every other listing (metro_fill()).
// The searches near a crowd, in a city or in an empty region go where each fill puts them
// (Places), so that one run times the same forms on every fill.
// With MARKETPLACE_BENCH_REUSE=1 it keeps the tables of an earlier run with the same
// MARKETPLACE_BENCH_LISTINGS and MARKETPLACE_BENCH_FILL instead: a million listings take minutes
// to load, and the load can then run on other processors than the timing.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/agent_query.hpp"
#include "app/open_negotiation.hpp"
#include "app/submit_offer.hpp"
#include "deadline/deadline.hpp"
#include "mcp/postgres_backend.hpp"
#include "mcp/tool_failure.hpp"
#include "pg/pool.hpp"
#include "repositories/postgres/listing_search_query.hpp"
#include "repositories/postgres/listing_search_run.hpp"
#include "repositories/postgres/near_me_winners.hpp"
#include "repositories/postgres/pool_statement.hpp"
#include "services/app_state.hpp"
#include "services/claims.hpp"

namespace {

constexpr int kSellerAccounts = 20'000;
constexpr int kCities = 1'000;
constexpr int kUniformOwners = 50'000;
constexpr int kClusteredOwners = 100'000;
constexpr std::string_view kNow = "2026-03-01T10:00:00Z";

constexpr std::string_view kEmptyTables =
    R"sql(TRUNCATE listings, service_listings, property_listings, seller_accounts, negotiations,
      reservation_leases, contact_reveals, audit_events, outbox_events)sql";

// Accounts of the owners owner-1 to owner-$2.
constexpr std::string_view kSellerAccountRows =
    R"sql(INSERT INTO seller_accounts (seller_account_id, owner_id, display_name, trust_level,
      seller_rating, listings_created, status, verified_at)
    SELECT 'acct-' || a, 'owner-' || a, 'Seller ' || a, 'standard', (a % 51) / 10.0, 0,
      'active', CASE WHEN a % 3 = 0 THEN now() END
    FROM generate_series(1, $2::int) AS a WHERE $1::int > 0 AND $3::int > 0)sql";

struct Point {
  double latitude = 0;
  double longitude = 0;
};

// Where a fill's listings crowd: the searches near the crowd, near a second crowd and in a city
// go there.
struct Places {
  Point dense_centre;
  Point second_centre;
  std::string_view dense_city;
  std::string_view second_city;
  std::string_view dense_country;
  std::string_view second_country;
  // Where the searches apart from the crowd and at its edge go: between towns, off a road or
  // tens of kilometres outside a lone crowd, and at a town's edge, on a sparse road or closer
  // outside the lone crowd; the second centre where a fill has neither.
  std::optional<Point> apart;
  std::optional<Point> edge;
};

// Properties of the listings whose type says so: half let, mostly apartments and houses, 0 to 5
// bedrooms, 1 to 3 bathrooms.
constexpr std::string_view kRandomPropertyRows =
    R"sql(INSERT INTO property_listings (listing_id, property_transaction_type,
      property_sub_type, area_sqm, bedrooms, bathrooms, year_built, lot_size_sqm, zoning)
    SELECT listing_id, CASE WHEN random() < 0.5 THEN 'rent' ELSE 'sale' END,
      (ARRAY['apartment', 'house', 'land', 'building'])[
        width_bucket(random(), ARRAY[0, 0.55, 0.9, 0.97]::float8[])],
      30 + floor(random() * 200), floor(random() * 6)::int, 1 + floor(random() * 3)::int,
      1950 + floor(random() * 70)::int, NULL, 'residential'
    FROM listings
    WHERE listing_type = 'property' AND $1::int > 0 AND $2::int > 0 AND $3::int > 0)sql";

// The cities of the grid and uniform fills hold about as many listings each; the crowd is where
// the grid's cities lie closest together.
constexpr Places kEvenPlaces = {.dense_centre = {50, 10},
                                .second_centre = {48.01, 2.01},
                                .dense_city = "City 417",
                                .second_city = "City 42",
                                .dense_country = "BH",
                                .second_country = "AC"};

// In the Atlantic, more than 50 km from every listing of every fill.
constexpr Point kEmptyRegion = {45, -30};

// The category that holds nearly every product of the clustered fill.
constexpr contract::Category kDominantCategory = contract::Category::Laptop;

// The statements of one fill, run in one transaction with the parameters $1, the number of
// listings, $2, of seller accounts, and $3, whose meaning each fill gives; then `settle`, which
// cannot run in a transaction. Every statement that names a parameter names all three. In the
// grid and uniform fills, listing i is a service when i % 10 is 0, a property when it is 1.
struct Fill {
  std::string_view name;
  std::vector<std::string_view> statements;
  std::string_view settle;
  int third_param = 0;
  Places places = kEvenPlaces;
};

// Cities belong to countries (city c lies in country c % 40) and sit on a grid over Europe; a
// listing lies within a few kilometres of its city's centre. $3 is the number of cities.
Fill grid_fill() {
  return {
      .name = "grid",
      .statements =
          {
              kEmptyTables,
              kSellerAccountRows,
              R"sql(INSERT INTO listings (listing_id, owner_id, schema_version, category, product_name,
      "condition", price_currency, price_amount, country_code, country_name, city, picture_urls,
      description, attributes, status, version, create_idempotency_key, sku, quantity,
      shipping_info, condition_details, seller_notes, listing_type, latitude, longitude,
      geolocation_opt_out)
    SELECT 'lst_bench_' || i, 'owner-' || (1 + (i::int8 * 7919) % $2::int), '1.0',
      CASE WHEN i % 10 >= 2 THEN (ARRAY['laptop', 'phone', 'tablet', 'desktop', 'monitor',
        'accessory', 'camera', 'audio', 'gaming', 'appliance', 'furniture', 'vehicle_part',
        'other'])[1 + (i / 10) % 13] END,
      'Item ' || i, (ARRAY['new', 'used', 'refurbished'])[1 + i % 3],
      (ARRAY['EUR', 'USD', 'GBP'])[1 + (i / 7) % 3], 5 + (i * 37) % 4000,
      chr(65 + c % 40 / 10) || chr(65 + c % 10), 'Country ' || c % 40, 'City ' || c,
      '[]'::jsonb, 'A listing of the benchmark.', '{"brand": "Acme"}'::jsonb, 'active', 1,
      'load-' || i, NULL, 1, NULL, NULL, NULL,
      CASE i % 10 WHEN 0 THEN 'service' WHEN 1 THEN 'property' ELSE 'product' END,
      36 + (c % 25) + (i % 97) * 0.0004, -9 + (c / 25) + (i % 89) * 0.0005, i % 50 = 0
    FROM generate_series(1, $1::int) AS i, LATERAL (SELECT ((i::int8 * 613) % $3::int)::int AS c) AS city)sql",
              R"sql(INSERT INTO service_listings (listing_id, service_type, hourly_rate, project_rate,
      qualifications, service_radius_km)
    SELECT 'lst_bench_' || i, CASE WHEN i % 20 = 0 THEN 'local' ELSE 'online' END, 40, NULL,
      '["certified"]'::jsonb, 25
    FROM generate_series(10, $1::int, 10) AS i WHERE $2::int > 0 AND $3::int > 0)sql",
              R"sql(INSERT INTO property_listings (listing_id, property_transaction_type,
      property_sub_type, area_sqm, bedrooms, bathrooms, year_built, lot_size_sqm, zoning)
    SELECT 'lst_bench_' || i, CASE WHEN i % 20 = 1 THEN 'rent' ELSE 'sale' END,
      (ARRAY['building', 'house', 'apartment', 'land'])[1 + (i / 10) % 4], 30 + i % 200,
      i % 6, 1 + i % 3, 1950 + i % 70, NULL, 'residential'
    FROM generate_series(1, $1::int, 10) AS i WHERE $2::int > 0 AND $3::int > 0)sql",
          },
      .settle = "ANALYZE",
      .third_param = kCities,
  };
}

// Members drawn at random from a fixed seed; $3 is the number of owners, of whom the first $2
// have an account. Every listing has one of the 13 categories. Of the properties, half are let
// and half for sale; 0.1% are buildings, 1% land, a third apartments and the rest houses, with
// 0 to 5 bedrooms (5 for about one in ten), 0 to 3 bathrooms and 50 to 250 square metres. The
// draws that a row uses more than once are made in a subquery that OFFSET 0 keeps apart, so that
// each is drawn once.
Fill uniform_fill() {
  return {
      .name = "uniform",
      .statements =
          {
              kEmptyTables,
              "SELECT setseed(0.41)",
              kSellerAccountRows,
              R"sql(INSERT INTO listings (listing_id, owner_id, schema_version, category, product_name,
      "condition", price_currency, price_amount, country_code, country_name, city, picture_urls,
      description, attributes, status, version, create_idempotency_key, sku, quantity,
      shipping_info, condition_details, seller_notes, listing_type, latitude, longitude,
      geolocation_opt_out)
    SELECT 'lst_bench_' || i, 'owner-' || (1 + floor(random() * $3::int)::int), '1.0',
      (ARRAY['laptop', 'phone', 'tablet', 'desktop', 'monitor', 'accessory', 'camera', 'audio',
        'gaming', 'appliance', 'furniture', 'vehicle_part', 'other'])[1 + floor(random() * 13)::int],
      'Item ' || i, (ARRAY['new', 'used', 'refurbished'])[1 + floor(random() * 3)::int],
      (ARRAY['EUR', 'USD', 'GBP'])[1 + floor(random() * 3)::int], 5 + floor(random() * 4000),
      chr(65 + c % 40 / 10) || chr(65 + c % 10), 'Country ' || c % 40, 'City ' || c,
      '[]'::jsonb, 'A listing of the benchmark.', '{"brand": "Acme"}'::jsonb,
      CASE WHEN random() < 0.998 THEN 'active'
        ELSE (ARRAY['draft', 'reserved', 'sold', 'archived'])[1 + floor(random() * 4)::int] END,
      1, 'load-' || i, NULL, 1, NULL, NULL, NULL,
      CASE i % 10 WHEN 0 THEN 'service' WHEN 1 THEN 'property' ELSE 'product' END,
      35 + random() * 30, -10 + random() * 40, random() < 0.02
    FROM (SELECT i, floor(random() * 1000)::int AS c FROM generate_series(1, $1::int) AS i
          WHERE $2::int > 0 OFFSET 0) AS drawn)sql",
              R"sql(INSERT INTO service_listings (listing_id, service_type, hourly_rate, project_rate,
      qualifications, service_radius_km)
    SELECT 'lst_bench_' || i, CASE WHEN random() < 0.5 THEN 'local' ELSE 'online' END, 40, NULL,
      '["certified"]'::jsonb, 25
    FROM generate_series(10, $1::int, 10) AS i WHERE $2::int > 0 AND $3::int > 0)sql",
              R"sql(INSERT INTO property_listings (listing_id, property_transaction_type,
      property_sub_type, area_sqm, bedrooms, bathrooms, year_built, lot_size_sqm, zoning)
    SELECT 'lst_bench_' || i, CASE WHEN random() < 0.5 THEN 'rent' ELSE 'sale' END,
      CASE WHEN kind < 0.001 THEN 'building' WHEN kind < 0.011 THEN 'land'
        WHEN kind < 0.011 + 1 / 3.0 THEN 'apartment' ELSE 'house' END,
      50 + floor(random() * 201), (random() * 5)::int, floor(random() * 4)::int,
      1950 + floor(random() * 70)::int, NULL, 'residential'
    FROM (SELECT i, random() AS kind FROM generate_series(1, $1::int, 10) AS i
          WHERE $2::int > 0 AND $3::int > 0 OFFSET 0) AS drawn)sql",
          },
      .settle = "VACUUM ANALYZE",
      .third_param = kUniformOwners,
  };
}

// Listings crowd where people live (a fixed seed, so every load is the same). $3 is the number of
// owners, of whom the first $2 have an account.
// - Places: 25% of listings within 5 km of the centre of Nordhaven and 15% within 5 km of
//   Sudmark; the rest within 3 km of one of 20,000 towns spread over Europe, town k drawn with
//   a weight of about 1/k (the largest holds 4% of all listings, the smallest a few).
// - A fifth have no coordinates, most online services among them (90% of those, 15.5% of the
//   rest); 1% of listings opt out of geolocation.
// - Kinds: 62% products, 28% properties, 10% services (60% online). Laptops are 97% of the
//   products; the other twelve categories share the rest, each about half the one before, down
//   to some ten listings in a million. Products are 35% new, 55% used, 10% refurbished.
// - Properties: half are let, 70% of those in the two cities; 55% apartments, 35% houses, 7%
//   land (no bedrooms), 3% buildings; mostly 1 to 3 bedrooms, 5% with 5 to 12.
// - Prices: log-normal around 120 for products, 50 for services, 1,100 for rent and 250,000 for
//   sale, in six currencies (55% EUR, then USD, GBP, PLN, CHF and SEK, each at its own rate).
// - 5% of listings are not active; five owners hold 4% of the listings each, 100,000 the rest.
// The draws that the listing's rows share (kind, place, coordinates, online, rent) are made
// once into a temporary table; OFFSET 0 keeps a draw that a row uses more than once apart.
Fill clustered_fill() {
  return {
      .name = "clustered",
      .statements =
          {
              kEmptyTables,
              "SELECT setseed(0.29)",
              kSellerAccountRows,
              R"sql(CREATE TEMP TABLE clustered_draws (i integer, kind text, place integer,
      online boolean, has_coordinates boolean, rent boolean, offset_km double precision,
      bearing double precision) ON COMMIT DROP)sql",
              // Place 1 is Nordhaven, 2 Sudmark, 3 and above town (place - 2).
              R"sql(INSERT INTO clustered_draws
    SELECT i, kind, place, online, random() < CASE WHEN online THEN 0.1 ELSE 0.845 END,
      kind = 'property' AND random() < CASE WHEN place <= 2 THEN 0.875 ELSE 0.25 END,
      CASE WHEN place <= 2 THEN 5 ELSE 3 END * sqrt(random()), 2 * pi() * random()
    FROM (SELECT i,
            (ARRAY['product', 'property', 'service'])[width_bucket(k, ARRAY[0, 0.62, 0.9]::float8[])]
              AS kind,
            CASE WHEN p < 0.25 THEN 1 WHEN p < 0.4 THEN 2
              ELSE 2 + floor(exp(random() * ln(20001)))::int END AS place,
            k >= 0.9 AND random() < 0.6 AS online
          FROM (SELECT i, random() AS k, random() AS p FROM generate_series(1, $1::int) AS i
                WHERE $2::int > 0 AND $3::int > 0 OFFSET 0) AS uniform
          OFFSET 0) AS drawn)sql",
              R"sql(INSERT INTO listings (listing_id, owner_id, schema_version, category, product_name,
      "condition", price_currency, price_amount, country_code, country_name, city, picture_urls,
      description, attributes, status, version, create_idempotency_key, sku, quantity,
      shipping_info, condition_details, seller_notes, listing_type, latitude, longitude,
      geolocation_opt_out)
    SELECT 'lst_bench_' || i,
      CASE WHEN owner_draw < 0.2 THEN 'owner-' || (1 + floor(owner_draw * 25)::int)
        ELSE 'owner-' || (6 + floor(random() * ($3::int - 5))::int) END,
      '1.0',
      CASE WHEN kind = 'product' THEN CASE WHEN random() < 0.97 THEN 'laptop'
        ELSE (ARRAY['phone', 'tablet', 'desktop', 'monitor', 'accessory', 'camera', 'audio',
          'gaming', 'appliance', 'furniture', 'vehicle_part', 'other'])[
            1 + floor(ln(1 - random() * (1 - 0.541 ^ 12)) / ln(0.541))::int] END END,
      'Item ' || i,
      CASE WHEN kind = 'product' THEN (ARRAY['new', 'used', 'refurbished'])[
        width_bucket(random(), ARRAY[0, 0.35, 0.9]::float8[])] END,
      (ARRAY['EUR', 'USD', 'GBP', 'PLN', 'CHF', 'SEK'])[currency],
      round((exp(CASE WHEN kind = 'product' THEN ln(120) + z
                      WHEN kind = 'service' THEN ln(50) + 0.6 * z
                      WHEN rent THEN ln(1100) + 0.5 * z
                      ELSE ln(250000) + 0.6 * z END)
             * (ARRAY[1, 1.1, 0.85, 4.3, 0.95, 11]::float8[])[currency])::numeric, 2),
      chr(65 + country / 10) || chr(65 + country % 10), 'Country ' || country,
      CASE place WHEN 1 THEN 'Nordhaven' WHEN 2 THEN 'Sudmark' ELSE 'Town ' || (place - 2) END,
      '[]'::jsonb, 'A listing of the benchmark.', '{"brand": "Acme"}'::jsonb,
      (ARRAY['active', 'draft', 'reserved', 'sold', 'archived'])[
        width_bucket(random(), ARRAY[0, 0.95, 0.9625, 0.975, 0.9875]::float8[])],
      1, 'load-' || i, NULL, 1, NULL, NULL, NULL, kind,
      CASE WHEN has_coordinates THEN centre_latitude + offset_km * cos(bearing) / 111.2 END,
      CASE WHEN has_coordinates
        THEN centre_longitude + offset_km * sin(bearing) / (111.2 * cos(radians(centre_latitude)))
      END,
      random() < 0.01
    FROM (SELECT d.*, random() AS owner_draw,
            width_bucket(random(), ARRAY[0, 0.55, 0.7, 0.8, 0.88, 0.94]::float8[]) AS currency,
            sqrt(-2 * ln(1 - random())) * cos(2 * pi() * random()) AS z,
            CASE place WHEN 1 THEN 0 WHEN 2 THEN 1 ELSE place % 40 END AS country,
            CASE place WHEN 1 THEN 49.5 WHEN 2 THEN 45.2
              ELSE 36 + 24 * (place * 0.6180339887 - floor(place * 0.6180339887))
            END::float8 AS centre_latitude,
            CASE place WHEN 1 THEN 6.5 WHEN 2 THEN 12.8
              ELSE -9 + 39 * (place * 0.7548776662 - floor(place * 0.7548776662))
            END::float8 AS centre_longitude
          FROM clustered_draws AS d WHERE $1::int > 0 AND $2::int > 0 AND $3::int > 0
          OFFSET 0) AS drawn)sql",
              R"sql(INSERT INTO service_listings (listing_id, service_type, hourly_rate, project_rate,
      qualifications, service_radius_km)
    SELECT 'lst_bench_' || i, CASE WHEN online THEN 'online' ELSE 'local' END,
      20 + floor(random() * 80), NULL, '["certified"]'::jsonb, CASE WHEN NOT online THEN 25 END
    FROM clustered_draws
    WHERE kind = 'service' AND $1::int > 0 AND $2::int > 0 AND $3::int > 0)sql",
              R"sql(INSERT INTO property_listings (listing_id, property_transaction_type,
      property_sub_type, area_sqm, bedrooms, bathrooms, year_built, lot_size_sqm, zoning)
    SELECT 'lst_bench_' || i, CASE WHEN rent THEN 'rent' ELSE 'sale' END, sub,
      CASE WHEN sub = 'land' THEN 300 + floor(random() * 2000)
        ELSE 20 + 25 * rooms + floor(random() * 30) END,
      rooms, CASE WHEN sub = 'land' THEN 0 ELSE 1 + rooms / 3 END,
      1900 + floor(random() * 125)::int, NULL, 'residential'
    FROM (SELECT i, rent, sub, CASE WHEN sub = 'land' THEN 0 ELSE drawn_rooms END AS rooms
          FROM (SELECT i, rent,
                  (ARRAY['apartment', 'house', 'land', 'building'])[
                    width_bucket(random(), ARRAY[0, 0.55, 0.9, 0.97]::float8[])] AS sub,
                  width_bucket(random(), ARRAY[0, 0.05, 0.3, 0.65, 0.87, 0.95, 0.975, 0.987,
                    0.993, 0.996, 0.998, 0.999, 0.9995]::float8[]) - 1 AS drawn_rooms
                FROM clustered_draws
                WHERE kind = 'property' AND $1::int > 0 AND $2::int > 0 AND $3::int > 0
                OFFSET 0) AS drawn) AS property)sql",
          },
      .settle = "VACUUM ANALYZE",
      .third_param = kClusteredOwners,
      .places = {.dense_centre = {49.5, 6.5},
                 .second_centre = {45.2, 12.8},
                 .dense_city = "Nordhaven",
                 .second_city = "Sudmark",
                 .dense_country = "AA",
                 .second_country = "AB"},
  };
}

// One dense centre, as a capital whose listings a few addresses share, with filters on the
// joined rows that keep few rows in the whole table (a fixed seed; $3 is the number of owners, of
// whom the first $2 have an account).
// - Places: 4% of listings at one point, the centre of Centrum (40,000 at a million); 36% within
//   8 km of it; the rest spread evenly over latitudes 35 to 65 and longitudes -10 to 30, in
//   1,000 towns. Every listing has coordinates; 1% opt out of geolocation.
// - Kinds: 70% products, 20% properties, 10% services, of which 1% online. Products are laptops
//   but for 0.1% cameras, and 0.05% in the category other, none of them within 100 km of the
//   centre.
// - Properties: 1 bathroom (80%), 2 (19.5%), 3 (0.4%) or 4 (0.1%); 1 to 5 bedrooms, 8 for 0.05%.
// - 0.3% of listings are sold, 0.7% in other states than active.
Fill dense_fill() {
  return {
      .name = "dense",
      .statements =
          {
              kEmptyTables,
              "SELECT setseed(0.53)",
              kSellerAccountRows,
              R"sql(CREATE TEMP TABLE dense_draws (i integer, kind text, place integer,
      latitude double precision, longitude double precision) ON COMMIT DROP)sql",
              R"sql(INSERT INTO dense_draws
    SELECT i, (ARRAY['product', 'property', 'service'])[width_bucket(k, ARRAY[0, 0.7, 0.9]::float8[])],
      place,
      CASE WHEN place = 0 THEN 52.0 WHEN place = 1 THEN 52.0 + offset_km * cos(bearing) / 111.2
        ELSE 35 + 30 * u END,
      CASE WHEN place = 0 THEN 13.0
        WHEN place = 1 THEN 13.0 + offset_km * sin(bearing) / (111.2 * cos(radians(52.0)))
        ELSE -10 + 40 * v END
    FROM (SELECT i, random() AS k, CASE WHEN p < 0.04 THEN 0 WHEN p < 0.4 THEN 1 ELSE 2 END AS place,
            8 * sqrt(random()) AS offset_km, 2 * pi() * random() AS bearing, random() AS u,
            random() AS v
          FROM (SELECT i, random() AS p FROM generate_series(1, $1::int) AS i
                WHERE $2::int > 0 AND $3::int > 0 OFFSET 0) AS drawn OFFSET 0) AS placed)sql",
              R"sql(INSERT INTO listings (listing_id, owner_id, schema_version, category, product_name,
      "condition", price_currency, price_amount, country_code, country_name, city, picture_urls,
      description, attributes, status, version, create_idempotency_key, sku, quantity,
      shipping_info, condition_details, seller_notes, listing_type, latitude, longitude,
      geolocation_opt_out)
    SELECT 'lst_bench_' || i, 'owner-' || (1 + floor(random() * $3::int)::int), '1.0',
      CASE WHEN kind = 'product' THEN CASE WHEN c < 0.001 THEN 'camera'
        WHEN c < 0.0015 AND far THEN 'other' ELSE 'laptop' END END,
      'Item ' || i, CASE WHEN kind = 'product' THEN (ARRAY['new', 'used', 'refurbished'])[
        1 + floor(random() * 3)::int] END,
      (ARRAY['EUR', 'USD', 'GBP'])[1 + floor(random() * 3)::int], 5 + floor(random() * 4000),
      CASE WHEN place < 2 THEN 'AA' ELSE chr(66 + town % 40 / 10) || chr(65 + town % 10) END,
      'Country', CASE WHEN place < 2 THEN 'Centrum' ELSE 'Town ' || town END,
      '[]'::jsonb, 'A listing of the benchmark.', '{"brand": "Acme"}'::jsonb,
      CASE WHEN s < 0.99 THEN 'active' WHEN s < 0.993 THEN 'sold'
        ELSE (ARRAY['draft', 'reserved', 'archived'])[1 + floor(random() * 3)::int] END,
      1, 'load-' || i, NULL, 1, NULL, NULL, NULL, kind, latitude, longitude, random() < 0.01
    FROM (SELECT d.*, random() AS c, random() AS s, floor(random() * 1000)::int AS town,
            place = 2 AND abs(latitude - 52.0) > 1 AS far
          FROM dense_draws AS d WHERE $1::int > 0 AND $2::int > 0 AND $3::int > 0
          OFFSET 0) AS drawn)sql",
              R"sql(INSERT INTO service_listings (listing_id, service_type, hourly_rate, project_rate,
      qualifications, service_radius_km)
    SELECT 'lst_bench_' || i, CASE WHEN random() < 0.01 THEN 'online' ELSE 'local' END, 40, NULL,
      '["certified"]'::jsonb, 25
    FROM dense_draws WHERE kind = 'service' AND $1::int > 0 AND $2::int > 0 AND $3::int > 0)sql",
              R"sql(INSERT INTO property_listings (listing_id, property_transaction_type,
      property_sub_type, area_sqm, bedrooms, bathrooms, year_built, lot_size_sqm, zoning)
    SELECT 'lst_bench_' || i, CASE WHEN random() < 0.5 THEN 'rent' ELSE 'sale' END, 'apartment',
      50 + floor(random() * 201),
      CASE WHEN random() < 0.0005 THEN 8 ELSE 1 + floor(random() * 5)::int END,
      width_bucket(b, ARRAY[0, 0.8, 0.995, 0.999]::float8[]), 1950 + floor(random() * 70)::int,
      NULL, 'residential'
    FROM (SELECT i, random() AS b FROM dense_draws
          WHERE kind = 'property' AND $1::int > 0 AND $2::int > 0 AND $3::int > 0 OFFSET 0) AS drawn)sql",
          },
      .settle = "VACUUM ANALYZE",
      .third_param = kUniformOwners,
      .places = {.dense_centre = {52.0, 13.0},
                 .second_centre = {52.05, 13.1},
                 .dense_city = "Centrum",
                 .second_city = "Town 7",
                 .dense_country = "AA",
                 .second_country = "BH"},
  };
}

// The draws of the towns and roads fills, one row a listing: its kind, place, country and city,
// and whether it belongs to owner-1, is a camera and (a service) is online.
constexpr std::string_view kPlaceDraws =
    R"sql(CREATE TEMP TABLE place_draws (i integer, kind text, latitude double precision,
      longitude double precision, country text, city text, owner_one boolean, camera boolean,
      online boolean) ON COMMIT DROP)sql";

// The listings of place_draws: the other owners, categories, conditions and currencies at random,
// prices 5 to 1,004, 3% not active, 1% opted out of geolocation.
constexpr std::string_view kListingsFromPlaceDraws =
    R"sql(INSERT INTO listings (listing_id, owner_id, schema_version, category, product_name,
      "condition", price_currency, price_amount, country_code, country_name, city, picture_urls,
      description, attributes, status, version, create_idempotency_key, sku, quantity,
      shipping_info, condition_details, seller_notes, listing_type, latitude, longitude,
      geolocation_opt_out)
    SELECT 'lst_bench_' || i,
      CASE WHEN owner_one THEN 'owner-1'
        ELSE 'owner-' || (2 + floor(random() * ($3::int - 1))::int) END, '1.0',
      CASE WHEN kind = 'product' THEN CASE WHEN camera THEN 'camera'
        ELSE (ARRAY['laptop', 'phone', 'tablet', 'desktop', 'monitor', 'accessory', 'audio',
          'gaming', 'appliance', 'furniture', 'vehicle_part', 'other'])[1 + floor(random() * 12)::int]
        END END,
      'Item ' || i, CASE WHEN kind = 'product' THEN (ARRAY['new', 'used', 'refurbished'])[
        1 + floor(random() * 3)::int] END,
      (ARRAY['EUR', 'USD', 'GBP'])[1 + floor(random() * 3)::int], 5 + floor(random() * 1000),
      country, 'Country ' || country, city,
      '[]'::jsonb, 'A listing of the benchmark.', '{"brand": "Acme"}'::jsonb,
      CASE WHEN random() < 0.97 THEN 'active'
        ELSE (ARRAY['draft', 'reserved', 'sold', 'archived'])[1 + floor(random() * 4)::int] END,
      1, 'load-' || i, NULL, 1, NULL, NULL, NULL, kind, latitude, longitude, random() < 0.01
    FROM place_draws WHERE $1::int > 0 AND $2::int > 0 AND $3::int > 0)sql";

constexpr std::string_view kServicesFromPlaceDraws =
    R"sql(INSERT INTO service_listings (listing_id, service_type, hourly_rate, project_rate,
      qualifications, service_radius_km)
    SELECT 'lst_bench_' || i, CASE WHEN online THEN 'online' ELSE 'local' END, 40, NULL,
      '["certified"]'::jsonb, 25
    FROM place_draws WHERE kind = 'service' AND $1::int > 0 AND $2::int > 0 AND $3::int > 0)sql";

// A fill made from place_draws: `seed` (its random draws), then `draws`, which inserts one row a
// listing, from which the listings, their services and random property rows are made.
Fill place_draws_fill(std::string_view name, std::string_view seed, std::string_view draws,
                      Places places) {
  return {
      .name = name,
      .statements = {kEmptyTables, seed, kSellerAccountRows, kPlaceDraws, draws,
                     kListingsFromPlaceDraws, kServicesFromPlaceDraws, kRandomPropertyRows},
      .settle = "VACUUM ANALYZE",
      .third_param = kUniformOwners,
      .places = places,
  };
}

// Thousands of towns of tens to hundreds of listings over a continent, as a marketplace of
// small places is (a fixed seed; $3 is the number of owners, of whom the first $2 have an
// account).
// - Places: 3,600 towns spread evenly over latitudes 42 to 56 and longitudes -4 to 18, about
//   27 km apart; town t draws listings with a weight of 50 to 500 (a few hundred at a million
//   listings), each within 2 km of its centre. Every listing has coordinates; 1% opt out.
// - Kinds: 80% products, 10% services, 10% properties.
// - Filters whose rows all lie in the towns east of longitude 14 (a fifth of the towns): the
//   category camera (6% of listings), online services (1.5%) and owner-1 (2%).
Fill towns_fill() {
  // A town's share of the listings is the gap between its bound and the next.
  constexpr std::string_view kDraws =
      R"sql(INSERT INTO place_draws
    SELECT i, kind, latitude, longitude, chr(65 + town % 40 / 10) || chr(65 + town % 10),
      'Town ' || town, east AND random() < 0.11, kind = 'product' AND east AND random() < 0.42,
      east AND random() < 0.8
    FROM (SELECT i,
            (ARRAY['product', 'service', 'property'])[width_bucket(k, ARRAY[0, 0.8, 0.9]::float8[])]
              AS kind,
            town, centre_longitude >= 14 AS east,
            centre_latitude + offset_km * cos(bearing) / 111.2 AS latitude,
            centre_longitude + offset_km * sin(bearing) / (111.2 * cos(radians(centre_latitude)))
              AS longitude
          FROM (SELECT i, k, town, 2 * sqrt(random()) AS offset_km, 2 * pi() * random() AS bearing,
                  42 + 14 * (town * 0.6180339887 - floor(town * 0.6180339887)) AS centre_latitude,
                  -4 + 22 * (town * 0.7548776662 - floor(town * 0.7548776662)) AS centre_longitude
                FROM (SELECT i, random() AS k, width_bucket(random(), bounds) AS town
                      FROM generate_series(1, $1::int) AS i,
                        (SELECT array_agg(bound ORDER BY t) AS bounds
                         FROM (SELECT t, (sum(w) OVER (ORDER BY t) - w) / sum(w) OVER () AS bound
                               FROM (SELECT t,
                                       50 + 450 * (t * 0.3819660113 - floor(t * 0.3819660113)) AS w
                                     FROM generate_series(1, 3600) AS t) AS weights) AS bounds)
                          AS b
                      WHERE $2::int > 0 AND $3::int > 0 OFFSET 0) AS drawn
                OFFSET 0) AS placed
          OFFSET 0) AS located)sql";
  // The largest town of the west, one beside it, a point 31 km from every town, and a point
  // 2.5 km from the centre of the largest town.
  return place_draws_fill("towns", "SELECT setseed(0.67)", kDraws,
                          Places{.dense_centre = {46.0021, 5.1330},
                                 .second_centre = {46.0085, 3.7193},
                                 .dense_city = "Town 1879",
                                 .second_city = "Town 892",
                                 .dense_country = "DJ",
                                 .second_country = "BC",
                                 .apart = Point{46.26, 6.35},
                                 .edge = Point{46.0246, 5.1330}});
}

// Listings along six long roads, 1 to 2 km wide, of varying density (a fixed seed; $3 is the
// number of owners, of whom the first $2 have an account).
// - Roads: 36% of listings along the first (from 44N 2W to 44N 22E, crowding towards its west
//   end), 26% along the second (52N 3W to 52N 23E), then 15%, 12% and 10% along three roads from
//   south to north, and 1% along a sparse road of 500 km (46.5N 4W to 50.5N 1W).
// - Kinds: 80% products, 10% services, 10% properties. Services are online on the second road
//   and local elsewhere; the category camera (6% of listings) and owner-1 (2%) lie on the
//   first two roads alone.
Fill roads_fill() {
  constexpr std::string_view kDraws =
      R"sql(INSERT INTO place_draws
    SELECT i, kind, latitude, longitude, chr(65 + road) || 'A', 'Road ' || road || ' Stop ' || stop,
      road = 2 AND random() < 0.077, kind = 'product' AND road <= 2 AND random() < 0.121, road = 2
    FROM (SELECT i,
            (ARRAY['product', 'service', 'property'])[width_bucket(k, ARRAY[0, 0.8, 0.9]::float8[])]
              AS kind,
            road, floor(along * 40)::int AS stop,
            south + along * (north - south) + across_km * dx / len / 111.2 AS latitude,
            west + along * (east - west) - across_km * dy / len / (111.2 * cos(radians(south)))
              AS longitude
          FROM (SELECT d.*, r.*, CASE WHEN road = 1 THEN u * u ELSE u END AS along,
                  half * width_km AS across_km,
                  (east - west) * 111.2 * cos(radians(south)) AS dx, (north - south) * 111.2 AS dy,
                  sqrt(power((east - west) * 111.2 * cos(radians(south)), 2)
                       + power((north - south) * 111.2, 2)) AS len
                FROM (SELECT i, random() AS k, random() AS u, random() - 0.5 AS half,
                        width_bucket(random(), ARRAY[0, 0.36, 0.62, 0.77, 0.89, 0.99]::float8[])
                          AS road
                      FROM generate_series(1, $1::int) AS i
                      WHERE $2::int > 0 AND $3::int > 0 OFFSET 0) AS d
                JOIN (VALUES (1, 44.0, -2.0, 44.0, 22.0, 1.0), (2, 52.0, -3.0, 52.0, 23.0, 2.0),
                        (3, 40.0, 0.0, 56.0, 4.0, 1.5), (4, 41.0, 10.0, 55.0, 14.0, 1.2),
                        (5, 40.0, 18.0, 56.0, 20.0, 1.8), (6, 46.5, -4.0, 50.5, -1.0, 1.0))
                  AS r (number, south, west, north, east, width_km) ON r.number = d.road
                OFFSET 0) AS drawn
          OFFSET 0) AS located)sql";
  // On the first road where it crowds, on the second road, 49 km off the fourth road (and
  // more than 120 km from every other), and in the middle of the sparse road.
  return place_draws_fill("roads", "SELECT setseed(0.71)", kDraws,
                          Places{.dense_centre = {44.0, 4.0},
                                 .second_centre = {52.0, 8.0},
                                 .dense_city = "Road 1 Stop 10",
                                 .second_city = "Road 2 Stop 16",
                                 .dense_country = "BA",
                                 .second_country = "CA",
                                 .apart = Point{45.2870, 10.5869},
                                 .edge = Point{48.5, -2.5}});
}

// A crowd far from any other listing and the rest spread evenly over latitudes 35 to 65 and
// longitudes -10 to 30, in 1,000 towns, none within `clear_km` of the crowd's centre (a listing
// drawn there lies 8 degrees further south instead): callers outside the crowd find it alone
// within tens of kilometres. `crowd` gives the crowd's listings their coordinates from `p`, a
// draw in [0, 1) of its own; `share` is the crowd's part of all listings. Of the listings, 80%
// are products, 10% services (half online), 10% properties; the category camera is 6% of
// listings and owner-1 holds 2%, everywhere alike.
constexpr std::string_view kCrowdEdgeDraws =
    R"sql(INSERT INTO place_draws
    SELECT i, kind, latitude, longitude,
      CASE WHEN in_crowd THEN 'AA' ELSE chr(66 + town % 40 / 10) || chr(65 + town % 10) END,
      CASE WHEN in_crowd THEN crowd_name ELSE 'Town ' || town END, random() < 0.02,
      kind = 'product' AND random() < 0.075, random() < 0.5
    FROM (SELECT i, kind, in_crowd, town, crowd_name,
            CASE WHEN in_crowd THEN crowd_latitude
              WHEN sqrt(power((u - centre_latitude) * 111.2, 2)
                        + power((v - centre_longitude) * 111.2 * cos(radians(centre_latitude)), 2))
                   < clear_km THEN u - 8
              ELSE u END AS latitude,
            CASE WHEN in_crowd THEN crowd_longitude ELSE v END AS longitude
          FROM (SELECT d.*, crowd.*,
                  centre_latitude + offset_km * cos(bearing) / 111.2 AS crowd_latitude,
                  centre_longitude + offset_km * sin(bearing) / (111.2 * cos(radians(centre_latitude)))
                    AS crowd_longitude
                FROM (SELECT i,
                        (ARRAY['product', 'service', 'property'])[
                          width_bucket(random(), ARRAY[0, 0.8, 0.9]::float8[])] AS kind,
                        p < share AS in_crowd, p / share AS p, 35 + 30 * random() AS u,
                        -10 + 40 * random() AS v, floor(random() * 1000)::int AS town
                      FROM (SELECT i, random() AS p FROM generate_series(1, $1::int) AS i
                            WHERE $2::int > 0 AND $3::int > 0 OFFSET 0) AS drawn,
                        (SELECT %SHARE%::float8 AS share) AS s
                      OFFSET 0) AS d,
                  LATERAL (%CROWD%) AS crowd
                OFFSET 0) AS placed
          OFFSET 0) AS located)sql";

// kCrowdEdgeDraws with the crowd's share of the listings and the statement that places them.
std::string crowd_edge_draws(std::string_view share, std::string_view crowd) {
  std::string text(kCrowdEdgeDraws);
  text.replace(text.find("%SHARE%"), 7, share);
  text.replace(text.find("%CROWD%"), 7, crowd);
  return text;
}

// A city whose listings stand about 100 to a point, as where whole buildings share an address
// (a fixed seed; $3 is the number of owners, of whom the first $2 have an account).
// - Places: 45% of listings in Lindholm, a city of 30 km around 56N 12E, at one of ($1 / 222)
//   points spread evenly over it (4,500 at a million); the rest as kCrowdEdgeDraws gives, none
//   within 150 km of the city's centre.
Fill city_fill() {
  // The point of a draw p in [0, 1): one of ($1 / 222), each at its own place in the disc.
  static const std::string draws =
      crowd_edge_draws("0.45",
                       R"sql(SELECT 'Lindholm' AS crowd_name, 56.0 AS centre_latitude,
                    12.0 AS centre_longitude, 150.0 AS clear_km,
                    30 * sqrt(point * 0.6180339887 - floor(point * 0.6180339887)) AS offset_km,
                    2 * pi() * (point * 0.7548776662 - floor(point * 0.7548776662)) AS bearing
                  FROM (SELECT floor(d.p * greatest(1, $1::int / 222))::int8 AS point) AS pt)sql");
  // The city's centre, a town of the spread, a caller 75 km north of the centre (the nearest
  // listing 45 km away) and one 30 km west of the city's edge.
  return place_draws_fill("city", "SELECT setseed(0.37)", draws,
                          Places{.dense_centre = {56.0, 12.0},
                                 .second_centre = {48.0, 2.0},
                                 .dense_city = "Lindholm",
                                 .second_city = "Town 7",
                                 .dense_country = "AA",
                                 .second_country = "BH",
                                 .apart = Point{56.6745, 12.0},
                                 .edge = Point{56.0, 11.0351}});
}

// A metro of half the listings (a fixed seed; $3 is the number of owners, of whom the first $2
// have an account).
// - Places: 50% of listings in Storvik around 58N 16E (500,000 at a million): nine in ten spread
//   evenly within 25 km of its centre, the rest in suburbs past that edge, fewer by a factor e
//   every 20 km further out; the rest as kCrowdEdgeDraws gives, none within 200 km of the centre.
Fill metro_fill() {
  static const std::string draws =
      crowd_edge_draws("0.5",
                       R"sql(SELECT 'Storvik' AS crowd_name, 58.0 AS centre_latitude,
                    16.0 AS centre_longitude, 200.0 AS clear_km,
                    CASE WHEN suburb THEN 25 - 20 * ln(1 - random()) ELSE 25 * sqrt(random()) END
                      AS offset_km,
                    2 * pi() * random() AS bearing
                  FROM (SELECT random() >= 0.9 AS suburb WHERE d.i > 0) AS s)sql");
  // The metro's centre, a town of the spread, a caller 55 km north of the metro's edge (80 km
  // from its centre) and one 30 km east of it, among the suburbs.
  return place_draws_fill("metro", "SELECT setseed(0.43)", draws,
                          Places{.dense_centre = {58.0, 16.0},
                                 .second_centre = {48.0, 2.0},
                                 .dense_city = "Storvik",
                                 .second_city = "Town 7",
                                 .dense_country = "AA",
                                 .second_country = "BH",
                                 .apart = Point{58.7194, 16.0},
                                 .edge = Point{58.0, 16.9333}});
}

struct Fixture {
  std::shared_ptr<pg::Pool> pool;
  std::shared_ptr<services::AppState> app;
  int listings = 0;
  Places places = kEvenPlaces;
  std::string error;
  // Listings for the negotiations of this process, read at the first, and how many are used.
  std::vector<std::string> negotiable;
  std::size_t negotiated = 0;
};

// Exchanges with the server so far, over every connection of the pool.
std::uint64_t exchanges(const Fixture& f) { return f.pool->exchanges(); }

// Empties the tables and fills them; the error's text on failure.
std::optional<std::string> fill_tables(pg::Pool& pool, const Fill& fill, int listings) {
  auto transaction = repositories::begin_on_pool(pool);
  if (!transaction) return transaction.error().message;
  const pg::Param params[] = {pg::Param::int4(listings), pg::Param::int4(kSellerAccounts),
                              pg::Param::int4(fill.third_param)};
  for (const std::string_view statement : fill.statements) {
    const bool bound = statement.find('$') != std::string_view::npos;
    const auto done = transaction->execute(
        statement, bound ? std::span<const pg::Param>(params) : std::span<const pg::Param>());
    if (!done) return done.error().message;
  }
  if (auto committed = transaction->commit(); !committed) return committed.error().message;
  const auto settled = repositories::execute_on_pool(pool, fill.settle, {});
  if (!settled) return settled.error().message;
  return std::nullopt;
}

Fixture load() {
  Fixture f;
  const char* url = std::getenv("MARKETPLACE_BENCH_DATABASE_URL");
  if (url == nullptr) {
    f.error = "MARKETPLACE_BENCH_DATABASE_URL is not set";
    return f;
  }
  const char* count = std::getenv("MARKETPLACE_BENCH_LISTINGS");
  f.listings = count != nullptr ? std::atoi(count) : 200'000;
  const char* fill_name = std::getenv("MARKETPLACE_BENCH_FILL");
  const std::string_view wanted = fill_name != nullptr ? fill_name : "grid";
  const Fill fills[] = {grid_fill(),  uniform_fill(), clustered_fill(), dense_fill(),
                        towns_fill(), roads_fill(),   city_fill(),      metro_fill()};
  const Fill* fill = nullptr;
  for (const Fill& candidate : fills) {
    if (candidate.name == wanted) fill = &candidate;
  }
  if (fill == nullptr) {
    f.error =
        "MARKETPLACE_BENCH_FILL must be grid, uniform, clustered, dense, towns, roads, city or "
        "metro";
    return f;
  }
  f.places = fill->places;
  auto pool = pg::Pool::create(url, {.max_connections = 4});
  if (!pool) {
    f.error = pool.error().message;
    return f;
  }
  f.pool = *pool;
  const char* reuse = std::getenv("MARKETPLACE_BENCH_REUSE");
  const bool keep_tables = reuse != nullptr && std::string_view(reuse) == "1";
  if (!keep_tables) {
    if (auto failure = fill_tables(*f.pool, *fill, f.listings)) {
      f.error = *failure;
      return f;
    }
  }
  f.app = std::make_shared<services::AppState>(mcp::postgres_app_state(f.pool));
  return f;
}

Fixture& fixture() {
  static Fixture shared = load();
  return shared;
}

std::string listing_id(int i) { return "lst_bench_" + std::to_string(i); }

// Time and exchanges of one call, repeated.
template <class Call>
void measure(benchmark::State& state, Call call) {
  Fixture& f = fixture();
  if (!f.error.empty()) return state.SkipWithError(f.error.c_str());
  const std::uint64_t before = exchanges(f);
  std::int64_t i = 0;
  for (auto _ : state) {
    if (auto failure = call(f, i++)) return state.SkipWithError(failure->c_str());
  }
  state.counters["exchanges"] = benchmark::Counter(static_cast<double>(exchanges(f) - before),
                                                   benchmark::Counter::kAvgIterations);
}

void search(benchmark::State& state, const contract::SearchRequest& request) {
  measure(state, [&](Fixture& f, std::int64_t) -> std::optional<std::string> {
    auto response = f.app->search_service->search(request);
    if (!response) return response.error().message;
    benchmark::DoNotOptimize(response);
    return std::nullopt;
  });
}

using contract::Category;
using contract::SearchLocationFilter;
using contract::SearchPriceFilter;
using contract::SearchRequest;

void BM_SearchNoFilter(benchmark::State& state) { search(state, {}); }
void BM_SearchNoFilterFullPage(benchmark::State& state) { search(state, {.limit = 200}); }
void BM_SearchCategory(benchmark::State& state) { search(state, {.category = Category::Laptop}); }
void BM_SearchCategoryCheapestFullPage(benchmark::State& state) {
  search(state,
         {.category = kDominantCategory, .sort_by = contract::SearchSort::PriceAsc, .limit = 200});
}
void BM_SearchCityNoMatch(benchmark::State& state) {
  search(state, {.location = SearchLocationFilter{.city = "Atlantis"}});
}
void BM_SearchCategoryCity(benchmark::State& state) {
  search(state,
         {.category = Category::Camera, .location = SearchLocationFilter{.city = "CITY 417"}});
}
// Properties in the most crowded city, and services in another: on the clustered fill most of
// either city's listings are products.
void BM_SearchPropertyCity(benchmark::State& state) {
  const std::string city(fixture().places.dense_city);
  search(state, {.location = SearchLocationFilter{.city = city},
                 .listing_type = contract::ListingType::Property});
}
void BM_SearchServiceCity(benchmark::State& state) {
  const std::string city(fixture().places.second_city);
  search(state, {.location = SearchLocationFilter{.city = city},
                 .listing_type = contract::ListingType::Service});
}
void BM_SearchPriceRange(benchmark::State& state) {
  search(state,
         {.price = SearchPriceFilter{.currency = "EUR", .min_amount = 100, .max_amount = 140}});
}
void BM_SearchRareNoResult(benchmark::State& state) {
  search(state, {.category = Category::VehiclePart,
                 .price = SearchPriceFilter{.currency = "GBP", .min_amount = 1, .max_amount = 4},
                 .location = SearchLocationFilter{.country_code = "AB"}});
}
void BM_SearchPriceNoCurrency(benchmark::State& state) {
  search(state, {.price = SearchPriceFilter{.min_amount = 100, .max_amount = 101}});
}
void BM_SearchCondition(benchmark::State& state) {
  search(state, {.condition = contract::Condition::Refurbished});
}
void BM_SearchCountry(benchmark::State& state) {
  search(state, {.location = SearchLocationFilter{.country_code = "BC"}});
}
// Every listing of the grid is active: a search for sold ones finds nothing there.
void BM_SearchStatusSoldNoMatch(benchmark::State& state) {
  search(state, {.status = contract::ListingStatus::Sold});
}
void BM_SearchListingType(benchmark::State& state) {
  search(state, {.listing_type = contract::ListingType::Property});
}
void BM_SearchServiceType(benchmark::State& state) {
  search(state, {.service_type = contract::ServiceType::Local});
}
void BM_SearchRentBedrooms(benchmark::State& state) {
  search(state,
         {.property_transaction_type = contract::PropertyTransactionType::Rent, .min_bedrooms = 3});
}
void BM_SearchSaleHouseBedrooms(benchmark::State& state) {
  search(state, {.property_transaction_type = contract::PropertyTransactionType::Sale,
                 .property_sub_type = contract::PropertySubType::House,
                 .min_bedrooms = 5});
}
// No property of the benchmark has more than five bedrooms.
void BM_SearchRentBedroomsNoMatch(benchmark::State& state) {
  search(state,
         {.property_transaction_type = contract::PropertyTransactionType::Rent, .min_bedrooms = 6});
}
void BM_SearchSaleHouseBedroomsNoMatch(benchmark::State& state) {
  search(state, {.property_transaction_type = contract::PropertyTransactionType::Sale,
                 .property_sub_type = contract::PropertySubType::House,
                 .min_bedrooms = 6});
}
void BM_SearchRentHouseBedrooms(benchmark::State& state) {
  search(state, {.property_transaction_type = contract::PropertyTransactionType::Rent,
                 .property_sub_type = contract::PropertySubType::House,
                 .min_bedrooms = 5});
}
void BM_SearchAreaBathrooms(benchmark::State& state) {
  search(state, {.min_bathrooms = 3, .min_area_sqm = 200, .max_area_sqm = 220});
}
// No property of the benchmark has more than 250 square metres or three bathrooms.
void BM_SearchAreaNoMatch(benchmark::State& state) { search(state, {.min_area_sqm = 500}); }
void BM_SearchBathroomsNoMatch(benchmark::State& state) { search(state, {.min_bathrooms = 4}); }
void BM_SearchSellerRating(benchmark::State& state) { search(state, {.min_seller_rating = 4.8}); }
void BM_SearchSellerRatingVerified(benchmark::State& state) {
  search(state, {.min_seller_rating = 4.8, .is_verified_seller_only = true});
}
void BM_SearchOwner(benchmark::State& state) { search(state, {.owner_id = "owner-4242"}); }
// `request` near `point`.
SearchRequest near(Point point, SearchRequest request = {}) {
  request.is_near_me = true;
  request.user_latitude = point.latitude;
  request.user_longitude = point.longitude;
  return request;
}
// `request` at the centre of the fill's densest crowd: amid the grid's cities the circle holds a
// few thousand listings, around the clustered fill's first city a quarter of all listings.
SearchRequest near_the_crowd(SearchRequest request) {
  return near(fixture().places.dense_centre, std::move(request));
}
// The near-me forms, each timed three times side by side: as the first search of a place and its
// conditions in a minute ("first": nothing remembered, so both reads race on two connections);
// as the searches after it ("repeated": the winner remembered, read alone); and with the latitude
// and longitude boxes alone ("boxes"). All run the repository's search directly, so that they
// differ in the read alone.
struct NearMeForm {
  const char* name;
  SearchRequest (*request)();
};

SearchRequest apart(SearchRequest request) {
  const Places& places = fixture().places;
  return near(places.apart.value_or(places.second_centre), std::move(request));
}
SearchRequest at_the_edge(SearchRequest request) {
  const Places& places = fixture().places;
  return near(places.edge.value_or(places.second_centre), std::move(request));
}

SearchRequest with_city(std::string_view city) {
  return near_the_crowd({.location = SearchLocationFilter{.city = std::string(city)}});
}
SearchRequest with_country(std::string_view country) {
  return near_the_crowd({.location = SearchLocationFilter{.country_code = std::string(country)}});
}

const NearMeForm kNearMeForms[] = {
    {"SecondCentre", [] { return near(fixture().places.second_centre); }},
    {"EmptyRegion", [] { return near(kEmptyRegion); }},
    {"CrowdedFirstTen", [] { return near_the_crowd({.limit = 10}); }},
    {"Crowded", [] { return near_the_crowd({}); }},
    {"CrowdedFullPage", [] { return near_the_crowd({.limit = 200}); }},
    {"CrowdedCategory", [] { return near_the_crowd({.category = kDominantCategory}); }},
    {"CrowdedRent",
     [] {
       return near_the_crowd(
           {.property_transaction_type = contract::PropertyTransactionType::Rent});
     }},
    {"CrowdedBedrooms", [] { return near_the_crowd({.min_bedrooms = 5}); }},
    {"CrowdedBedroomsEight", [] { return near_the_crowd({.min_bedrooms = 8}); }},
    {"CrowdedServiceType",
     [] { return near_the_crowd({.service_type = contract::ServiceType::Online}); }},
    {"CrowdedPriceRange",
     [] {
       return near_the_crowd(
           {.price = SearchPriceFilter{.currency = "EUR", .min_amount = 100, .max_amount = 200}});
     }},
    {"CrowdedCondition",
     [] { return near_the_crowd({.condition = contract::Condition::Refurbished}); }},
    // The rarest category of the clustered fill.
    {"CrowdedRareCategory", [] { return near_the_crowd({.category = Category::Other}); }},
    {"CrowdedStatusSold", [] { return near_the_crowd({.status = contract::ListingStatus::Sold}); }},
    {"CrowdedListingType",
     [] { return near_the_crowd({.listing_type = contract::ListingType::Service}); }},
    {"CrowdedPriceNoCurrency",
     [] {
       return near_the_crowd({.price = SearchPriceFilter{.min_amount = 100, .max_amount = 200}});
     }},
    {"CrowdedCountry", [] { return with_country(fixture().places.dense_country); }},
    {"CrowdedCity", [] { return with_city(fixture().places.dense_city); }},
    // A city or a country far from the caller: nothing is near.
    {"CrowdedFarCity", [] { return with_city(fixture().places.second_city); }},
    {"CrowdedFarCountry", [] { return with_country(fixture().places.second_country); }},
    // On the clustered fill this owner holds 4% of all listings.
    {"CrowdedOwner", [] { return near_the_crowd({.owner_id = "owner-1"}); }},
    {"CrowdedSellerRating", [] { return near_the_crowd({.min_seller_rating = 4.5}); }},
    {"CrowdedVerifiedSeller", [] { return near_the_crowd({.is_verified_seller_only = true}); }},
    {"CrowdedSubType",
     [] { return near_the_crowd({.property_sub_type = contract::PropertySubType::House}); }},
    {"CrowdedArea", [] { return near_the_crowd({.min_area_sqm = 200}); }},
    {"CrowdedBathrooms", [] { return near_the_crowd({.min_bathrooms = 3}); }},
    {"CrowdedBathroomsFour", [] { return near_the_crowd({.min_bathrooms = 4}); }},
    {"CrowdedTopSellerRating", [] { return near_the_crowd({.min_seller_rating = 4.9}); }},
    // Between towns or off a road, and at a town's edge or on a sparse road, alone and with
    // filters whose rows the towns and roads fills put elsewhere.
    {"Apart", [] { return apart({}); }},
    {"ApartCategory", [] { return apart({.category = Category::Camera}); }},
    {"ApartServiceType", [] { return apart({.service_type = contract::ServiceType::Online}); }},
    {"ApartOwner", [] { return apart({.owner_id = "owner-1"}); }},
    {"ApartPriceRange",
     [] {
       return apart(
           {.price = SearchPriceFilter{.currency = "EUR", .min_amount = 100, .max_amount = 200}});
     }},
    {"ApartSellerRating", [] { return apart({.min_seller_rating = 4.9}); }},
    // Outside the city and metro fills' crowds, forms that keep few of the crowd's listings.
    {"ApartFifty", [] { return apart({.limit = 50}); }},
    {"ApartBedrooms", [] { return apart({.min_bedrooms = 5}); }},
    {"ApartRentBedrooms",
     [] {
       return apart({.property_transaction_type = contract::PropertyTransactionType::Rent,
                     .min_bedrooms = 3});
     }},
    {"Edge", [] { return at_the_edge({}); }},
    {"EdgeCategory", [] { return at_the_edge({.category = Category::Camera}); }},
    {"EdgeServiceType",
     [] { return at_the_edge({.service_type = contract::ServiceType::Online}); }},
    {"EdgeBedrooms", [] { return at_the_edge({.min_bedrooms = 5}); }},
    {"EdgeSellerRating", [] { return at_the_edge({.min_seller_rating = 4.9}); }},
};

// How a near-me form is timed: which reads it may take, and whether the winner of its race is
// remembered from one search to the next.
enum class NearMeTiming { kFirst, kRepeated, kBoxes };

// Until the losers of the races so far are over and their connections back, 10 s at most.
void wait_for_the_losers(Fixture& f) {
  const deadline::Scoped a_few_seconds(std::chrono::steady_clock::now() + std::chrono::seconds(10));
  f.pool->abandoned_statements().wait_until_settled(f.pool->abandoned_statements().mark());
}

void near_me_search(benchmark::State& state, const NearMeForm& form, NearMeTiming timing) {
  const SearchRequest request = form.request();
  const repositories::NearMeIndex index = timing == NearMeTiming::kBoxes
                                              ? repositories::NearMeIndex::kCoordinateBoxes
                                              : repositories::NearMeIndex::kPositions;
  // One for every form, as a sidecar has one: the forms' keys differ.
  static repositories::NearMeWinners remembered;
  if (timing == NearMeTiming::kRepeated) {
    // The searches after a race: untimed searches first, until one has named its winner (a race
    // names none before both statements are prepared on the connections it meets, nor without a
    // second connection, which the pool opens on a thread of its own), so that no timed search
    // is the race or a read of the boxes for want of one.
    Fixture& f = fixture();
    if (!f.error.empty()) return state.SkipWithError(f.error.c_str());
    const std::optional<std::string> key = repositories::near_me_race_key(request, index);
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (key && !remembered.find(*key)) {
      if (std::chrono::steady_clock::now() > give_up) {
        return state.SkipWithError("no search named a winner in 10 s");
      }
      auto listings = repositories::run_listing_search_query(*f.pool, request, index, remembered);
      if (!listings) return state.SkipWithError(listings.error().message.c_str());
      wait_for_the_losers(f);
    }
  }
  measure(state, [&](Fixture& f, std::int64_t) -> std::optional<std::string> {
    std::optional<repositories::NearMeWinners> fresh;
    if (timing == NearMeTiming::kFirst) {
      // The loser of the race before is over and its connection back, as a first search in a
      // minute finds the pool: not timed.
      state.PauseTiming();
      wait_for_the_losers(f);
      fresh.emplace();
      state.ResumeTiming();
    }
    auto listings = repositories::run_listing_search_query(*f.pool, request, index,
                                                           fresh ? *fresh : remembered);
    if (!listings) return listings.error().message;
    benchmark::DoNotOptimize(listings);
    return std::nullopt;
  });
}

const bool kNearMeFormsRegistered = [] {
  for (const NearMeForm& form : kNearMeForms) {
    for (const auto& [name, timing] :
         {std::pair{"first", NearMeTiming::kFirst}, std::pair{"repeated", NearMeTiming::kRepeated},
          std::pair{"boxes", NearMeTiming::kBoxes}}) {
      benchmark::RegisterBenchmark(
          (std::string("BM_NearMe") + form.name + "/" + name).c_str(),
          [&form, timing](benchmark::State& state) { near_me_search(state, form, timing); })
          ->UseRealTime();
    }
  }
  return true;
}();

// What the sidecar would answer for a failed call: the failure's JSON text.
std::string tool_error_text(services::AppError error) {
  return mcp::tool_error_text(mcp::map_app_error(std::move(error)));
}

services::Claims searcher() {
  return {.sub = "bench-searcher",
          .roles = {services::Role::BuyerSearcher},
          .scopes = {services::Scope::ListingSearch}};
}

// A question that names a kind of listing and a city, for at most 10 active listings.
void BM_AgentQueryApartmentInCity(benchmark::State& state) {
  const services::Claims claims = searcher();
  const std::string question = "apartment in " + std::string(fixture().places.second_city);
  measure(state, [&](Fixture& f, std::int64_t) -> std::optional<std::string> {
    auto answer = app::agent_query(*f.app, claims, {.query = question});
    if (!answer) return tool_error_text(std::move(answer.error()));
    benchmark::DoNotOptimize(answer);
    return std::nullopt;
  });
}

void BM_GetListing(benchmark::State& state) {
  measure(state, [](Fixture& f, std::int64_t i) -> std::optional<std::string> {
    auto listing = f.app->search_service->get(listing_id(1 + static_cast<int>(i * 7) % f.listings));
    if (!listing) return listing.error().message;
    if (!*listing) return "no such listing";
    return std::nullopt;
  });
}

services::Claims buyer() {
  return {.sub = "bench-buyer",
          .roles = {services::Role::BuyerNegotiator},
          .scopes = {services::Scope::NegotiationCreate, services::Scope::NegotiationRead,
                     services::Scope::NegotiationOfferSubmit},
          .buyer_agent_id = std::string("bench-agent")};
}

// Active listings that no lease holds, from the top of the table down: enough for the
// negotiations of many repetitions.
constexpr std::string_view kNegotiableListings =
    R"sql(SELECT listing_id FROM listings AS l
    WHERE status = 'active' AND NOT EXISTS (SELECT 1 FROM reservation_leases AS r
      WHERE r.listing_id = l.listing_id AND r.status = 'active')
    ORDER BY listing_id DESC LIMIT 50000)sql";

// A listing of its own for each negotiation the process opens: a listing that is not active, or
// that an earlier negotiation holds (in an earlier repetition, or an earlier run on the same
// tables), cannot be negotiated.
std::expected<std::string, std::string> next_negotiable_listing(Fixture& f) {
  if (f.negotiable.empty()) {
    auto found = repositories::execute_on_pool(*f.pool, kNegotiableListings, {});
    if (!found) return std::unexpected(found.error().message);
    for (int row = 0; row < found->row_count(); ++row) {
      auto id = found->row(row).required<std::string>("listing_id");
      if (!id) return std::unexpected(id.error().message);
      f.negotiable.push_back(std::move(*id));
    }
  }
  if (f.negotiated == f.negotiable.size()) {
    return std::unexpected("out of active listings to negotiate");
  }
  return f.negotiable[f.negotiated++];
}

// The keys of idempotent calls, never used twice in one process.
std::string next_idempotency_key(std::string_view prefix) {
  static std::int64_t calls = 0;
  return std::string(prefix) + std::to_string(++calls);
}

// Opens a negotiation with a first offer; the negotiation's id, or the tool's error text.
std::expected<std::string, std::string> open_one_negotiation(Fixture& f,
                                                             const services::Claims& claims) {
  auto listing = next_negotiable_listing(f);
  if (!listing) return std::unexpected(std::move(listing.error()));
  const contract::OpenNegotiationRequest request{.listing_id = std::move(*listing),
                                                 .buyer_agent_id = "bench-agent",
                                                 .offer_currency = "EUR",
                                                 .offer_amount = 90,
                                                 .idempotency_key = next_idempotency_key("open-")};
  auto opened = app::open_negotiation(*f.app, claims, request, request.idempotency_key, kNow);
  if (!opened) return std::unexpected(tool_error_text(std::move(opened.error())));
  return std::move(opened->negotiation_id);
}

void BM_OpenNegotiation(benchmark::State& state) {
  const services::Claims claims = buyer();
  measure(state, [&](Fixture& f, std::int64_t) -> std::optional<std::string> {
    auto opened = open_one_negotiation(f, claims);
    if (!opened) return std::move(opened.error());
    benchmark::DoNotOptimize(opened);
    return std::nullopt;
  });
}

// Offers go round a set of negotiations, so that no offer history grows long.
void BM_SubmitOffer(benchmark::State& state) {
  constexpr int kNegotiations = 200;
  const services::Claims claims = buyer();
  Fixture& f = fixture();
  std::vector<std::string> negotiations;
  for (int n = 0; f.error.empty() && n < kNegotiations; ++n) {
    auto opened = open_one_negotiation(f, claims);
    if (!opened) return state.SkipWithError(opened.error().c_str());
    negotiations.push_back(std::move(*opened));
  }
  measure(state, [&](Fixture& fx, std::int64_t i) -> std::optional<std::string> {
    const contract::SubmitOfferRequest request{.offer_currency = "EUR",
                                               .offer_amount = 91.0 + static_cast<double>(i % 50),
                                               .idempotency_key = next_idempotency_key("offer-")};
    auto offered = app::submit_offer(*fx.app, claims, negotiations[i % kNegotiations], request,
                                     request.idempotency_key, kNow);
    if (!offered) return tool_error_text(std::move(offered.error()));
    benchmark::DoNotOptimize(offered);
    return std::nullopt;
  });
}

BENCHMARK(BM_SearchNoFilter)->UseRealTime();
BENCHMARK(BM_SearchNoFilterFullPage)->UseRealTime();
BENCHMARK(BM_SearchCategory)->UseRealTime();
BENCHMARK(BM_SearchCategoryCheapestFullPage)->UseRealTime();
BENCHMARK(BM_SearchCityNoMatch)->UseRealTime();
BENCHMARK(BM_SearchCategoryCity)->UseRealTime();
BENCHMARK(BM_SearchPropertyCity)->UseRealTime();
BENCHMARK(BM_SearchServiceCity)->UseRealTime();
BENCHMARK(BM_SearchPriceRange)->UseRealTime();
BENCHMARK(BM_SearchRareNoResult)->UseRealTime();
BENCHMARK(BM_SearchPriceNoCurrency)->UseRealTime();
BENCHMARK(BM_SearchCondition)->UseRealTime();
BENCHMARK(BM_SearchCountry)->UseRealTime();
BENCHMARK(BM_SearchStatusSoldNoMatch)->UseRealTime();
BENCHMARK(BM_SearchListingType)->UseRealTime();
BENCHMARK(BM_SearchServiceType)->UseRealTime();
BENCHMARK(BM_SearchRentBedrooms)->UseRealTime();
BENCHMARK(BM_SearchSaleHouseBedrooms)->UseRealTime();
BENCHMARK(BM_SearchRentBedroomsNoMatch)->UseRealTime();
BENCHMARK(BM_SearchSaleHouseBedroomsNoMatch)->UseRealTime();
BENCHMARK(BM_SearchRentHouseBedrooms)->UseRealTime();
BENCHMARK(BM_SearchAreaBathrooms)->UseRealTime();
BENCHMARK(BM_SearchAreaNoMatch)->UseRealTime();
BENCHMARK(BM_SearchBathroomsNoMatch)->UseRealTime();
BENCHMARK(BM_SearchSellerRating)->UseRealTime();
BENCHMARK(BM_SearchSellerRatingVerified)->UseRealTime();
BENCHMARK(BM_SearchOwner)->UseRealTime();
BENCHMARK(BM_AgentQueryApartmentInCity)->UseRealTime();
BENCHMARK(BM_GetListing)->UseRealTime();
// Each iteration opens a negotiation on a listing of its own: bounded, so the listings last.
BENCHMARK(BM_OpenNegotiation)->UseRealTime()->Iterations(2'000);
BENCHMARK(BM_SubmitOffer)->UseRealTime()->Iterations(2'000);

}  // namespace
