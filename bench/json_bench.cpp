// Reading and compact writing of the JSON documents the sidecar handles most: the arguments
// of create_listing and a page of search results.

#include <benchmark/benchmark.h>

#include <string>
#include <string_view>

#include "json/long_string_room.hpp"
#include "json/parse.hpp"
#include "json/write.hpp"

namespace {

constexpr std::string_view kListing = R"json({
  "schema_version": "1.0",
  "owner_id": "seller-@-7f3a9c",
  "listing_type": "product",
  "category": "laptop",
  "title": "ThinkPad X1 Carbon Gen 11, 16 GB RAM, 512 GB SSD (@)",
  "condition": "used",
  "price": {"currency": "EUR", "amount": 899.5},
  "location": {"country_code": "DE", "country_name": "Germany", "city": "M\u00fcnchen",
               "latitude": 48.137154, "longitude": 11.576124, "geolocation_opt_out": false},
  "picture_urls": ["https://cdn.example.com/listings/@/front.jpg",
                   "https://cdn.example.com/listings/@/keyboard.jpg",
                   "https://cdn.example.com/listings/@/ports.jpg"],
  "description": "Sehr gut erhaltenes Gerät, kaum Gebrauchsspuren.\nAkku hält noch ca. 9 Stunden. Originalverpackung und 65W-Netzteil sind dabei.\n\"Wie neu\" laut Zustandsprüfung – Rechnung vorhanden.",
  "attributes": {"brand": "Lenovo", "model": "X1 Carbon Gen 11", "ram_gb": 16, "storage_gb": 512,
                 "cpu": "Intel Core i7-1365U", "screen_inches": 14.0, "keyboard_layout": "QWERTZ",
                 "colors": ["black"], "warranty_months": 6},
  "sku": "LNV-X1C11-@",
  "quantity": 1,
  "shipping_info": {"pickup_available": true, "shipping_available": true,
                    "shipping_cost": {"currency": "EUR", "amount": 7.99},
                    "shipping_regions": ["DE", "AT", "CH"]},
  "condition_details": "Small scratch on the lid, screen flawless.",
  "seller_notes": "Pickup in Schwabing on weekday evenings.",
  "service_type": null,
  "hourly_rate": null,
  "qualifications": null,
  "area_sqm": null,
  "bedrooms": null,
  "zoning": null
})json";

// The listing above with every "@" replaced by `i`.
std::string listing(int i) {
  std::string out;
  for (char c : kListing) {
    if (c == '@') {
      out += std::to_string(i);
    } else {
      out.push_back(c);
    }
  }
  return out;
}

const std::string& create_listing_arguments() {
  static const std::string text =
      R"({"idempotency_key":"0b6c1a52-3f0e-4d7b-9a51-2c8e6f1d4a90","listing":)" + listing(1) + "}";
  return text;
}

const std::string& search_result() {
  static const std::string text = [] {
    std::string out = R"({"items":[)";
    for (int i = 0; i < 50; ++i) {
      if (i > 0) out.push_back(',');
      out += R"({"listing_id":"lst-)" + std::to_string(100000 + i) +
             R"(","status":"active","version":)" + std::to_string(1 + i % 3) + R"(,"listing":)" +
             listing(i) +
             R"(,"seller_name":"Jana Schröder","seller_rating":4.8,"seller_verified":true})";
    }
    out += R"(],"applied_sort_by":"relevance","next_cursor":"eyJvZmZzZXQiOjUwfQ"})";
    return out;
  }();
  return text;
}

void parse_document(benchmark::State& state, const std::string& text) {
  for (auto _ : state) {
    auto value = json::parse(text);
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void parse_tree(benchmark::State& state, const std::string& text) {
  for (auto _ : state) {
    auto tree = json::parse_text_tree(text);
    benchmark::DoNotOptimize(tree);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// Writes into one buffer kept across iterations, as a writer that reuses its output does;
// a fresh buffer adds the allocator's cost, which for large texts is mostly page faults.
void write_document(benchmark::State& state, const std::string& text) {
  const json::Value value = *json::parse(text);
  std::string out;
  for (auto _ : state) {
    out.clear();
    json::write_compact(value, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * out.size()));
}

void BM_ParseCreateListing(benchmark::State& state) {
  parse_document(state, create_listing_arguments());
}
void BM_ParseTextTreeCreateListing(benchmark::State& state) {
  parse_tree(state, create_listing_arguments());
}
void BM_WriteCreateListing(benchmark::State& state) {
  write_document(state, create_listing_arguments());
}
// A tool's answer: its JSON text as the string of a text content block. A text built by
// appending usually has room to spare at its end, as much as it holds at most; one copied has none.
void wrap_document(benchmark::State& state, const std::string& text, bool with_room) {
  std::string compact;
  json::write_compact(*json::parse(text), compact);
  for (auto _ : state) {
    std::string wrapped;
    if (with_room) wrapped.reserve(2 * compact.size());
    wrapped = compact;
    json::wrap_as_string(wrapped, R"({"content":[{"type":"text","text":)", "}]}");
    benchmark::DoNotOptimize(wrapped.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * compact.size()));
}

void BM_WrapCreateListing(benchmark::State& state) {
  wrap_document(state, create_listing_arguments(), false);
}
void BM_WrapCreateListingWithRoom(benchmark::State& state) {
  wrap_document(state, create_listing_arguments(), true);
}
void BM_WrapSearchResult(benchmark::State& state) { wrap_document(state, search_result(), false); }

// The answer to a question of 32 MB quotes it: a sentence over and over, with the room the reader
// leaves after a text that long, so the question is wrapped in place, in the buffer the reader
// gave it. Its own escapes are few or none; the words a user quotes add one every few dozen bytes.
void BM_WrapLongQuestion(benchmark::State& state, std::string_view sentence) {
  constexpr std::size_t kLength = std::size_t{32} << 20;
  std::string question;
  while (question.size() < kLength) question.append(sentence);
  std::string wrapped;
  for (auto _ : state) {
    state.PauseTiming();
    json::detail::reserve_with_room(wrapped, question.size());
    wrapped.assign(question);
    state.ResumeTiming();
    json::wrap_as_string(wrapped, R"({"message":)", R"(,"results":[]})");
    benchmark::DoNotOptimize(wrapped.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * question.size()));
}

void BM_ParseSearchResult(benchmark::State& state) { parse_document(state, search_result()); }
void BM_WriteSearchResult(benchmark::State& state) { write_document(state, search_result()); }

void BM_WriteDouble(benchmark::State& state) {
  const double values[] = {899.5, 7.99, 48.137154, 11.576124, 4.8, 1e-7, 1.2345678901234567e19};
  std::string out;
  for (auto _ : state) {
    out.clear();
    for (double d : values) json::write_double(d, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * std::size(values)));
}

BENCHMARK(BM_ParseCreateListing);
BENCHMARK(BM_ParseTextTreeCreateListing);
BENCHMARK(BM_WriteCreateListing);
BENCHMARK(BM_ParseSearchResult);
BENCHMARK(BM_WriteSearchResult);
BENCHMARK(BM_WriteDouble);
BENCHMARK(BM_WrapCreateListing);
BENCHMARK(BM_WrapCreateListingWithRoom);
BENCHMARK(BM_WrapSearchResult);
BENCHMARK_CAPTURE(BM_WrapLongQuestion, plain, "find a used laptop under $1000 in berlin ")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_WrapLongQuestion, quoted_words,
                  "Where can I find a \"gently used\" road bike near Munich? ")
    ->Unit(benchmark::kMillisecond);

}  // namespace
