// Decoding the client lines the sidecar reads most: what the thread that reads the input does
// for every line (the line checked whole, only the members that say what it is read), what the
// worker that runs a call does with its arguments (read into the tool's input), and for
// comparison the whole line read as a value tree.

#include <benchmark/benchmark.h>

#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "contract/requests.hpp"
#include "json/checked_text.hpp"
#include "json/parse.hpp"
#include "mcp/json_rpc.hpp"
#include "mcp/tool_inputs.hpp"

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

// The same call with a line feed in its description, its last member.
std::string create_listing_with_an_escape() {
  std::string line(kCreateListing);
  const std::string_view plain = "Lightly used";
  line.replace(line.find(plain), plain.size(), R"(Lightly used\nwith a charger)");
  return line;
}

void BM_DecodeLine(benchmark::State& state, std::string_view line) {
  for (auto _ : state) {
    auto message = mcp::decode_message(line);
    benchmark::DoNotOptimize(message);
  }
}

// The call's arguments read into the tool's input as a worker does, straight from their text; the
// same through a value tree for comparison. An escape in a string sends the text reader to the
// value tree, after the scan that found it.
json::CheckedText arguments_of(std::string_view line) {
  const auto message = mcp::decode_message(line);
  return *std::get<mcp::CallToolParams>(std::get<mcp::RequestMessage>(*message).request.params)
              .arguments_json;
}

template <class Input>
void read_input(benchmark::State& state, std::string_view line) {
  const json::CheckedText arguments = arguments_of(line);
  for (auto _ : state) {
    auto input = mcp::deserialize_from_json_text<Input>(arguments);
    benchmark::DoNotOptimize(input);
  }
}

template <class Input>
void read_input_from_value(benchmark::State& state, std::string_view line) {
  const json::CheckedText arguments = arguments_of(line);
  for (auto _ : state) {
    auto input = mcp::deserialize_from_json_map<Input>(
        std::move(json::parse(arguments.text()).value().as_object()));
    benchmark::DoNotOptimize(input);
  }
}

void BM_ReadGetListingInput(benchmark::State& state, std::string_view line) {
  read_input<mcp::GetListingInput>(state, line);
}
void BM_ReadCreateListingInput(benchmark::State& state, std::string_view line) {
  read_input<contract::CreateListingRequest>(state, line);
}
void BM_ReadGetListingInputFromValue(benchmark::State& state, std::string_view line) {
  read_input_from_value<mcp::GetListingInput>(state, line);
}
void BM_ReadCreateListingInputFromValue(benchmark::State& state, std::string_view line) {
  read_input_from_value<contract::CreateListingRequest>(state, line);
}

void BM_ParseWholeLine(benchmark::State& state, std::string_view line) {
  for (auto _ : state) {
    auto value = json::parse(line);
    benchmark::DoNotOptimize(value);
  }
}

BENCHMARK_CAPTURE(BM_DecodeLine, get_listing, kGetListing);
BENCHMARK_CAPTURE(BM_DecodeLine, create_listing, kCreateListing);
BENCHMARK_CAPTURE(BM_ReadGetListingInput, get_listing, kGetListing);
BENCHMARK_CAPTURE(BM_ReadCreateListingInput, create_listing, kCreateListing);
BENCHMARK_CAPTURE(BM_ReadCreateListingInput, create_listing_with_an_escape,
                  create_listing_with_an_escape());
BENCHMARK_CAPTURE(BM_ReadGetListingInputFromValue, get_listing, kGetListing);
BENCHMARK_CAPTURE(BM_ReadCreateListingInputFromValue, create_listing, kCreateListing);
BENCHMARK_CAPTURE(BM_ParseWholeLine, get_listing, kGetListing);
BENCHMARK_CAPTURE(BM_ParseWholeLine, create_listing, kCreateListing);

}  // namespace
