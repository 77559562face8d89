// Decoding the client lines the sidecar reads most: what the thread that reads the input does
// for every line (the line checked whole, only the members that say what it is read), what the
// worker that runs a call does with its arguments, and for comparison the whole line read as a
// value tree.

#include <benchmark/benchmark.h>

#include <string_view>
#include <variant>

#include "json/parse.hpp"
#include "mcp/json_rpc.hpp"

namespace {

constexpr std::string_view kGetListing =
    R"({"jsonrpc":"2.0","id":123456,"method":"tools/call","params":{"name":"get_listing",)"
    R"("arguments":{"listing_id":"lst_000001"}}})";

constexpr std::string_view kCreateListing =
    R"({"jsonrpc":"2.0","id":123456,"method":"tools/call","params":{"name":"create_listing",)"
    R"("arguments":{"idempotency_key":"bench-123456","listing":{"schema_version":"1.0",)"
    R"("owner_id":"acct-1","listing_type":"product","category":"laptop",)"
    R"("title":"ThinkPad X1 123456","condition":"used","price":{"currency":"USD",)"
    R"("amount":899.5},"location":{"country_code":"US","country_name":"United States",)"
    R"("city":"New York"},"description":"Lightly used"}}}})";

void BM_DecodeLine(benchmark::State& state, std::string_view line) {
  for (auto _ : state) {
    auto message = mcp::decode_message(line);
    benchmark::DoNotOptimize(message);
  }
}

void BM_ReadArguments(benchmark::State& state, std::string_view line) {
  const auto message = mcp::decode_message(line);
  const auto& call =
      std::get<mcp::CallToolParams>(std::get<mcp::RequestMessage>(*message).request.params);
  for (auto _ : state) {
    auto arguments = mcp::read_arguments(call);
    benchmark::DoNotOptimize(arguments);
  }
}

void BM_ParseWholeLine(benchmark::State& state, std::string_view line) {
  for (auto _ : state) {
    auto value = json::parse(line);
    benchmark::DoNotOptimize(value);
  }
}

BENCHMARK_CAPTURE(BM_DecodeLine, get_listing, kGetListing);
BENCHMARK_CAPTURE(BM_DecodeLine, create_listing, kCreateListing);
BENCHMARK_CAPTURE(BM_ReadArguments, get_listing, kGetListing);
BENCHMARK_CAPTURE(BM_ReadArguments, create_listing, kCreateListing);
BENCHMARK_CAPTURE(BM_ParseWholeLine, get_listing, kGetListing);
BENCHMARK_CAPTURE(BM_ParseWholeLine, create_listing, kCreateListing);

}  // namespace
