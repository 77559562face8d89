// The PostgreSQL back end at marketplace scale: every kind of listing search, get_listing, and
// the two negotiation writes, over a table of many listings loaded in bulk. Each case reports
// its time and the exchanges with the server it costs.
//
// Needs MARKETPLACE_BENCH_DATABASE_URL: a throwaway database with tests/pg/schema.sql loaded.
// The benchmark EMPTIES every table of that database and fills it again with
// MARKETPLACE_BENCH_LISTINGS listings (default 200000; 10% services, 10% properties) and 20,000
// seller accounts, in one of two shapes that MARKETPLACE_BENCH_FILL names:
// - grid (the default): about 1,000 cities in 40 countries on a grid over Europe, each listing
//   a few kilometres from its city's centre; three currencies and every category, in turns.
// - uniform: the same kinds of listing with their members drawn at random (a fixed seed, so
//   every load is the same): coordinates spread evenly over latitudes 35 to 65 and longitudes
//   -10 to 30, 50,000 owners of whom 20,000 have an account, 0.2% of listings not active. The
//   planner sees other statistics than the grid's, and a search plan must hold on both.
// With MARKETPLACE_BENCH_REUSE=1 it keeps the tables of an earlier run with the same
// MARKETPLACE_BENCH_LISTINGS and MARKETPLACE_BENCH_FILL instead: a million listings take minutes
// to load, and the load can then run on other processors than the timing.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/open_negotiation.hpp"
#include "app/submit_offer.hpp"
#include "mcp/postgres_backend.hpp"
#include "pg/pool.hpp"
#include "repositories/postgres/pool_statement.hpp"
#include "services/app_state.hpp"
#include "services/claims.hpp"

namespace {

constexpr int kSellerAccounts = 20'000;
constexpr int kCities = 1'000;
constexpr int kUniformOwners = 50'000;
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

// The statements of one fill, run in one transaction with the parameters $1, the number of
// listings, $2, of seller accounts, and $3, whose meaning each fill gives; then `settle`, which
// cannot run in a transaction. Listing i is a service when i % 10 is 0, a property when it is 1.
struct Fill {
  std::string_view name;
  std::vector<std::string_view> statements;
  std::string_view settle;
  int third_param = 0;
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

struct Fixture {
  std::shared_ptr<pg::Pool> pool;
  std::shared_ptr<services::AppState> app;
  int listings = 0;
  std::string error;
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
  const Fill fills[] = {grid_fill(), uniform_fill()};
  const Fill* fill = nullptr;
  for (const Fill& candidate : fills) {
    if (candidate.name == wanted) fill = &candidate;
  }
  if (fill == nullptr) {
    f.error = "MARKETPLACE_BENCH_FILL must be grid or uniform";
    return f;
  }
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
void BM_SearchCategory(benchmark::State& state) { search(state, {.category = Category::Laptop}); }
void BM_SearchCityNoMatch(benchmark::State& state) {
  search(state, {.location = SearchLocationFilter{.city = "Atlantis"}});
}
void BM_SearchCategoryCity(benchmark::State& state) {
  search(state,
         {.category = Category::Camera, .location = SearchLocationFilter{.city = "CITY 417"}});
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
void BM_SearchNearMe(benchmark::State& state) {
  search(state, {.is_near_me = true, .user_latitude = 48.01, .user_longitude = 2.01});
}
// `request` near (50, 10), amid the cities of the benchmark: the circle holds a few thousand
// listings.
contract::SearchRequest near_the_crowd(contract::SearchRequest request) {
  request.is_near_me = true;
  request.user_latitude = 50;
  request.user_longitude = 10;
  return request;
}
void BM_SearchNearMeCrowded(benchmark::State& state) { search(state, near_the_crowd({})); }
void BM_SearchNearMeCrowdedFullPage(benchmark::State& state) {
  search(state, near_the_crowd({.limit = 200}));
}
void BM_SearchNearMeCrowdedCategory(benchmark::State& state) {
  search(state, near_the_crowd({.category = Category::Laptop}));
}
void BM_SearchNearMeCrowdedRent(benchmark::State& state) {
  search(state,
         near_the_crowd({.property_transaction_type = contract::PropertyTransactionType::Rent}));
}
void BM_SearchNearMeCrowdedBedrooms(benchmark::State& state) {
  search(state, near_the_crowd({.min_bedrooms = 5}));
}
void BM_SearchNearMeCrowdedServiceType(benchmark::State& state) {
  search(state, near_the_crowd({.service_type = contract::ServiceType::Online}));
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

// A product listing of its own for each negotiation, from the top of the table down.
int negotiated_listing(const Fixture& f, std::int64_t i) {
  const int top = f.listings - f.listings % 10 - 5;  // ends in 5: a product
  return top - static_cast<int>(i) * 10;
}

void BM_OpenNegotiation(benchmark::State& state) {
  const services::Claims claims = buyer();
  measure(state, [&](Fixture& f, std::int64_t i) -> std::optional<std::string> {
    const int listing = negotiated_listing(f, i);
    if (listing < 1) return "out of listings to negotiate";
    const contract::OpenNegotiationRequest request{.listing_id = listing_id(listing),
                                                   .buyer_agent_id = "bench-agent",
                                                   .offer_currency = "EUR",
                                                   .offer_amount = 90,
                                                   .idempotency_key = "open-" + std::to_string(i)};
    auto opened = app::open_negotiation(*f.app, claims, request, request.idempotency_key, kNow);
    if (!opened) return "open_negotiation failed";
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
    const contract::OpenNegotiationRequest request{
        .listing_id = listing_id(5 + n * 10),
        .buyer_agent_id = "bench-agent",
        .offer_currency = "EUR",
        .offer_amount = 90,
        .idempotency_key = "open-offered-" + std::to_string(n)};
    auto opened = app::open_negotiation(*f.app, claims, request, request.idempotency_key, kNow);
    if (!opened) return state.SkipWithError("open_negotiation failed");
    negotiations.push_back(opened->negotiation_id);
  }
  measure(state, [&](Fixture& fx, std::int64_t i) -> std::optional<std::string> {
    const contract::SubmitOfferRequest request{.offer_currency = "EUR",
                                               .offer_amount = 91.0 + static_cast<double>(i % 50),
                                               .idempotency_key = "offer-" + std::to_string(i)};
    auto offered = app::submit_offer(*fx.app, claims, negotiations[i % kNegotiations], request,
                                     request.idempotency_key, kNow);
    if (!offered) return "submit_offer failed";
    benchmark::DoNotOptimize(offered);
    return std::nullopt;
  });
}

BENCHMARK(BM_SearchNoFilter)->UseRealTime();
BENCHMARK(BM_SearchCategory)->UseRealTime();
BENCHMARK(BM_SearchCityNoMatch)->UseRealTime();
BENCHMARK(BM_SearchCategoryCity)->UseRealTime();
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
BENCHMARK(BM_SearchNearMe)->UseRealTime();
BENCHMARK(BM_SearchNearMeCrowded)->UseRealTime();
BENCHMARK(BM_SearchNearMeCrowdedFullPage)->UseRealTime();
BENCHMARK(BM_SearchNearMeCrowdedCategory)->UseRealTime();
BENCHMARK(BM_SearchNearMeCrowdedRent)->UseRealTime();
BENCHMARK(BM_SearchNearMeCrowdedBedrooms)->UseRealTime();
BENCHMARK(BM_SearchNearMeCrowdedServiceType)->UseRealTime();
BENCHMARK(BM_GetListing)->UseRealTime();
// Each iteration opens a negotiation on a listing of its own: bounded, so the listings last.
BENCHMARK(BM_OpenNegotiation)->UseRealTime()->Iterations(2'000);
BENCHMARK(BM_SubmitOffer)->UseRealTime()->Iterations(2'000);

}  // namespace
