// The in-memory listing store under load: inserts, a three-word relevance search, a filtered
// price search and reading every page of a search with 1,000 results, over 10k and 100k
// stored listings.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "contract/requests.hpp"
#include "contract/search_request.hpp"
#include "repositories/memory/in_memory_listing_repository.hpp"

namespace {

using contract::SearchRequest;
using repositories::InMemoryListingRepository;

// Forty words serve every title, description and colour, so a word is common. Over the 24 draws of
// a title and description, a given word is missed with a chance of (39/40)^24, about 0.54, so
// nearly half the listings hold it and a search has many candidates to rank.
constexpr const char* kWords[] = {
    "vintage", "oak",    "desk",    "modern",  "laptop",  "gaming",   "chair",   "phone",
    "camera",  "lens",   "black",   "white",   "silver",  "retro",    "compact", "wireless",
    "audio",   "studio", "monitor", "curved",  "sofa",    "leather",  "table",   "lamp",
    "garden",  "tools",  "drill",   "bicycle", "road",    "mountain", "kids",    "toy",
    "console", "mint",   "boxed",   "rare",    "classic", "pro",      "ultra",   "mini",
};
constexpr const char* kCities[] = {"Berlin", "Munich",  "Hamburg", "Paris",  "Lyon",
                                   "Madrid", "Seville", "Athens",  "Vienna", "Zurich"};
constexpr const char* kCountries[][2] = {{"DE", "Germany"}, {"FR", "France"},
                                         {"ES", "Spain"},   {"GR", "Greece"},
                                         {"AT", "Austria"}, {"CH", "Switzerland"}};
constexpr int kOwnerWithThousand = 0;  // "owner-0" holds exactly 1,000 listings

// Words are drawn with replacement, so a text may repeat one; a count of 0 gives an empty text.
// Each word takes its draw from the caller's generator and moves it on for whatever is drawn next.
std::string words(std::mt19937& random, int count) {
  std::uniform_int_distribution<std::size_t> pick(0, std::size(kWords) - 1);
  std::string text;
  for (int i = 0; i < count; ++i) {
    if (i > 0) text.push_back(' ');
    text.append(kWords[pick(random)]);
  }
  return text;
}

// The plain members follow from `number` by remainders, the texts and the price from `random`.
// Adding, removing or reordering a draw changes every later listing of a store and makes its times
// hard to compare with earlier ones.
contract::CreateListingRequest random_listing(std::mt19937& random, int number) {
  contract::ListingPayload payload;
  payload.schema_version = "1.0";
  // Numbers 0 to 999 go to owner-0, the others in turn to owner-1 to owner-5000: 1000 gives
  // owner-1001, 5000 gives owner-1. A store therefore needs at least 1,000 listings for owner-0 to
  // be complete.
  payload.owner_id =
      "owner-" + std::to_string(number < 1000 ? kOwnerWithThousand : 1 + number % 5000);
  payload.listing_type = contract::ListingType::Product;
  payload.category = static_cast<contract::Category>(number % 13);
  payload.condition = static_cast<contract::Condition>(number % 3);
  // The number at the end keeps titles apart when the same four words are drawn twice.
  payload.title = words(random, 4) + " " + std::to_string(number);
  payload.price = {"EUR", std::uniform_real_distribution<double>(5.0, 5000.0)(random)};
  // Country and city are picked separately, so a city need not lie in its country: number 1 gives
  // France and Munich. Germany meets Berlin when the number is a multiple of 30, which is what the
  // filtered search relies on for its matches.
  const auto& country = kCountries[number % std::size(kCountries)];
  payload.location.country_code = country[0];
  payload.location.country_name = country[1];
  payload.location.city = kCities[number % std::size(kCities)];
  payload.description = words(random, 20);
  // One listing in four has an area, from 20 to 316 in steps of 4: number 604 gives 20 + 4 = 24.
  // The rest leave it unset.
  if (number % 4 == 0) payload.area_sqm = 20.0 + number % 300;
  payload.attributes =
      json::Value(json::Object{{"colour", words(random, 1)}, {"year", 2000 + number % 25}});
  return {.idempotency_key = "key-" + std::to_string(number), .listing = std::move(payload)};
}

// One filled store per size, built once and shared by the benchmarks of that size.
InMemoryListingRepository& store_of(std::int64_t size) {
  // The stores live until the process ends. Filling happens on the first call for a size, which
  // the benchmarks make before their timed loop.
  static std::map<std::int64_t, std::unique_ptr<InMemoryListingRepository>> stores;
  // A size not seen before gets a null entry here, and the reference lets the code below fill that
  // entry in place.
  auto& store = stores[size];
  if (!store) {
    store = std::make_unique<InMemoryListingRepository>();
    // A fixed seed gives each run the same listings, so times can be compared between runs.
    std::mt19937 random(7);
    for (int i = 0; i < size; ++i) {
      // A store short of some listings would give misleading times, so a failed insert ends the
      // whole process.
      if (!store->insert(random_listing(random, i))) std::abort();
    }
  }
  return *store;
}

// Turns a wrong result into a reported error, so that a search which fails quickly is not taken
// for a fast one.
void check(bool ok, benchmark::State& state) {
  if (!ok) state.SkipWithError("search failed");
}

void BM_RelevanceSearchThreeTokens(benchmark::State& state) {
  InMemoryListingRepository& store = store_of(state.range(0));
  const SearchRequest request{.query = "vintage oak desk"};
  for (auto _ : state) {
    auto response = store.search(request);
    // The request names no limit, so this expects a default page of 20, which the common words
    // fill easily at both sizes.
    check(response && response->items.size() == 20, state);
    benchmark::DoNotOptimize(response);
  }
}

void BM_FilteredPriceAscSearch(benchmark::State& state) {
  InMemoryListingRepository& store = store_of(state.range(0));
  const SearchRequest request{
      .category = contract::Category::Laptop,
      .price =
          contract::SearchPriceFilter{.currency = "EUR", .min_amount = 100.0, .max_amount = 2000.0},
      .location = contract::SearchLocationFilter{.country_code = "DE", .city = "ber"},
      .sort_by = contract::SearchSort::PriceAsc,
  };
  for (auto _ : state) {
    auto response = store.search(request);
    // Only success is checked: how many listings pass all the filters depends on the drawn prices
    // and the size of the store.
    check(response.has_value(), state);
    benchmark::DoNotOptimize(response);
  }
}

void BM_ReadAllPagesOfThousandResults(benchmark::State& state) {
  InMemoryListingRepository& store = store_of(state.range(0));
  for (auto _ : state) {
    // Built anew in each iteration, because the loop below leaves the last cursor in it. At 50 a
    // page, one iteration makes at least 20 searches.
    SearchRequest request{.sort_by = contract::SearchSort::Newest,
                          .limit = 50,
                          .owner_id = "owner-" + std::to_string(kOwnerWithThousand)};
    std::size_t read = 0;
    while (true) {
      auto page = store.search(request);
      check(page.has_value(), state);
      read += page->items.size();
      if (!page->next_cursor) break;
      // Only the cursor changes between pages; owner, order and limit stay as they were for the
      // page that gave it.
      request.cursor = page->next_cursor;
    }
    // Fewer would mean that paging skipped listings, more that it returned some twice.
    if (read != 1000) state.SkipWithError("expected 1,000 results");
  }
}

void BM_Insert(benchmark::State& state) {
  InMemoryListingRepository& store = store_of(state.range(0));
  std::mt19937 random(11);
  // The number lies above those of both stores and maps to owner-1, so these inserts leave owner-0
  // with its 1,000 listings.
  contract::CreateListingRequest request = random_listing(random, 2'000'000);
  // The base title is kept apart, since appending to the previous title would make it longer with
  // every iteration.
  const std::string title = request.listing.title;
  // The library may call this function several times, and the seed gives the same base title each
  // time, so only this counter tells the titles of those calls apart.
  static int next_number = 0;  // keeps titles unique across runs on the same store
  for (auto _ : state) {
    request.listing.title = title + " " + std::to_string(next_number++);
    benchmark::DoNotOptimize(store.insert(request));
  }
}

BENCHMARK(BM_RelevanceSearchThreeTokens)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FilteredPriceAscSearch)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadAllPagesOfThousandResults)
    ->Arg(10'000)
    ->Arg(100'000)
    ->Unit(benchmark::kMillisecond);
// Last: inserts grow the shared stores.
BENCHMARK(BM_Insert)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMicrosecond);

}  // namespace
