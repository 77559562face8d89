// Get and search of the PostgreSQL listing store against a local server: the round trip, the
// statement and the row mapping together. Needs MARKETPLACE_TEST_DATABASE_URL (a database with
// tests/pg/schema.sql loaded); the listings it adds carry a country code of their own.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "repositories/postgres/pg_listing_repository.hpp"

namespace {

// Also the number of ids that BM_Get goes round, and the number of listings that the searches find
// under this run's country.
constexpr int kListings = 1000;

// What the benchmarks share. A non-empty `error` means that setup stopped early and the other
// members may be null or incomplete, so each benchmark tests it before using them.
struct Fixture {
  std::shared_ptr<pg::Pool> pool;
  std::unique_ptr<repositories::PgListingRepository> repository;
  std::string country;
  std::vector<std::string> ids;
  std::string error;
};

// The listings differ only by `i` and the country: 20 owners with 50 listings each, phones at even
// and laptops at odd numbers, and prices from 100 to 1,099 without a repeat.
contract::ListingPayload payload(const std::string& country, int i) {
  contract::ListingPayload listing;
  listing.schema_version = "1.0";
  listing.owner_id = "bench-owner-" + std::to_string(i % 20);
  listing.listing_type = contract::ListingType::Product;
  listing.category = i % 2 ? contract::Category::Laptop : contract::Category::Phone;
  listing.title = "ThinkPad X1 Carbon Gen " + std::to_string(i % 12) + ", 16 GB RAM";
  listing.condition = contract::Condition::Used;
  listing.price = {.currency = "EUR", .amount = 100.0 + i};
  // The coordinates repeat every 100 listings, so the thousand share 100 points, ten to each: 275
  // lies at 52.575, 13.425, as do 75 and 175. All are within about 10 km of the point
  // BM_SearchNearMe searches from.
  listing.location = {.country_code = country,
                      .country_name = "Germany",
                      .city = "Berlin",
                      .latitude = 52.5 + (i % 100) * 0.001,
                      .longitude = 13.4 + (i % 50) * 0.001,
                      .geolocation_opt_out = false};
  listing.picture_urls = {"https://cdn.example.com/" + std::to_string(i) + "/front.jpg",
                          "https://cdn.example.com/" + std::to_string(i) + "/back.jpg"};
  listing.description = "Well kept, battery lasts about nine hours, charger included.";
  listing.attributes = json::Value(json::Object{{"brand", "Lenovo"}, {"ram_gb", 16}});
  listing.quantity = 1;
  return listing;
}

Fixture& fixture() {
  // Runs once, at the first benchmark that asks, and outside its timed loop. A failure is kept as
  // text instead of ending the process, so every benchmark reports the same reason without
  // connecting again.
  static Fixture shared = [] {
    Fixture f;
    const char* url = std::getenv("MARKETPLACE_TEST_DATABASE_URL");
    if (url == nullptr) {
      f.error = "MARKETPLACE_TEST_DATABASE_URL is not set";
      return f;
    }
    auto pool = pg::Pool::create(url, {.max_connections = 8});
    if (!pool) {
      f.error = pool.error().message;
      return f;
    }
    f.pool = *pool;
    f.repository = std::make_unique<repositories::PgListingRepository>(f.pool);
    // Formatted with snprintf: GCC 12 at -O3 warns falsely on a literal joined to to_string.
    char country[16];
    // The last six digits of the clock's count make a code that another run is unlikely to share:
    // a count of 1234567890123 gives B890123. Rows left by earlier runs then stay out of the
    // searches. At most seven characters and the terminator fit the buffer.
    std::snprintf(country, sizeof country, "B%lld",
                  static_cast<long long>(
                      std::chrono::steady_clock::now().time_since_epoch().count() % 1000000));
    f.country = country;
    for (int i = 0; i < kListings; ++i) {
      // The load goes through the repository's own insert, one listing at a time, so the first run
      // of a benchmark starts after a noticeable wait.
      auto stored = f.repository->insert(
          {.idempotency_key = "bench-" + std::to_string(i), .listing = payload(f.country, i)});
      if (!stored) {
        f.error = stored.error().message;
        return f;
      }
      // The store assigns the ids, so they are collected here for BM_Get to ask for.
      f.ids.push_back(stored->listing_id);
    }
    return f;
  }();
  return shared;
}

void BM_Get(benchmark::State& state) {
  Fixture& f = fixture();
  if (!f.error.empty()) return state.SkipWithError(f.error.c_str());
  std::size_t i = 0;
  for (auto _ : state) {
    // Goes through the ids in order and starts again after the last, so the time is an average
    // over many rows and not that of one row read repeatedly.
    auto listing = f.repository->get(f.ids[i++ % f.ids.size()]);
    // Two levels: the outer one is empty when the call failed, the inner one when no listing has
    // the id. Every id was stored by the fixture, so either ends the benchmark.
    if (!listing || !listing->has_value()) return state.SkipWithError("get failed");
    benchmark::DoNotOptimize(listing);
  }
}
// Much of a call is spent waiting for the server, which processor time would leave out; hence the
// wall clock.
BENCHMARK(BM_Get)->UseRealTime();

// One page of `limit` listings of the country, ranked by a query.
void BM_Search(benchmark::State& state) {
  Fixture& f = fixture();
  if (!f.error.empty()) return state.SkipWithError(f.error.c_str());
  // The location names the country and leaves the city empty, which limits the ranking to this
  // run's thousand listings.
  contract::SearchRequest request{.query = "thinkpad carbon 16gb",
                                  .location = contract::SearchLocationFilter{f.country, {}},
                                  .limit = static_cast<std::uint32_t>(state.range(0))};
  for (auto _ : state) {
    auto response = f.repository->search(request);
    if (!response) return state.SkipWithError(response.error().message.c_str());
    benchmark::DoNotOptimize(response);
  }
  // Counts a full page for each search, so the rate reads as listings per second and shows how the
  // cost per listing changes with the page size.
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Search)->Arg(20)->Arg(50)->Arg(200)->UseRealTime();

// A near-me search: the radius condition and the distance order over every listing of the
// country.
void BM_SearchNearMe(benchmark::State& state) {
  Fixture& f = fixture();
  if (!f.error.empty()) return state.SkipWithError(f.error.c_str());
  // No query and no limit: the default page size applies, and the listings are chosen by country
  // and position alone.
  contract::SearchRequest request{.location = contract::SearchLocationFilter{f.country, {}},
                                  .sort_by = contract::SearchSort::PriceAsc,
                                  .is_near_me = true,
                                  .user_latitude = 52.52,
                                  .user_longitude = 13.405};
  for (auto _ : state) {
    auto response = f.repository->search(request);
    if (!response) return state.SkipWithError(response.error().message.c_str());
    benchmark::DoNotOptimize(response);
  }
}
BENCHMARK(BM_SearchNearMe)->UseRealTime();

}  // namespace
