// One agent_query call from its request line to its response line, for questions of 2 MB to
// 64 MB, over an in-memory back end holding a few matching listings. The cost should grow with
// the question's length and no faster. From 2 MB to 32 MB the question leaves the processor's
// caches, so the cost per byte rises once; from 32 MB to 64 MB it should stay.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "json/value.hpp"
#include "json/write.hpp"
#include "mcp/handler.hpp"
#include "mcp/json_rpc.hpp"
#include "mcp/tools.hpp"
#include "services/app_state.hpp"
#include "services/claims.hpp"

namespace {

using namespace std::string_view_literals;

constexpr std::int64_t kMegabyte = 1024 * 1024;

// The shapes of question: a sentence repeated, and one word without an end.
constexpr std::string_view kSentence = "find a used laptop under $1000 in berlin ";
constexpr std::string_view kOneWord = "a";

std::string repeated(std::string_view unit, std::int64_t size) {
  std::string text;
  text.reserve(static_cast<std::size_t>(size));
  while (static_cast<std::int64_t>(text.size()) + static_cast<std::int64_t>(unit.size()) <= size) {
    text.append(unit);
  }
  return text;
}

std::string tool_call_line(std::string_view name, json::Object arguments, int id) {
  return json::to_compact(json::Object{
      {"jsonrpc", "2.0"},
      {"id", id},
      {"method", "tools/call"},
      {"params", json::Object{{"name", std::string(name)}, {"arguments", std::move(arguments)}}}});
}

json::Object listing_arguments(int number) {
  return json::Object{
      {"idempotency_key", "key-" + std::to_string(number)},
      {"listing",
       json::Object{
           {"schema_version", "1.0"},
           {"owner_id", "seller-1"},
           {"listing_type", "product"},
           {"category", "laptop"},
           {"title", "Used laptop number " + std::to_string(number)},
           {"condition", "used"},
           {"price", json::Object{{"currency", "USD"}, {"amount", 900.0 + number}}},
           {"location",
            json::Object{{"country_code", "DE"}, {"country_name", "Germany"}, {"city", "Berlin"}}},
           {"description", "A laptop in good shape, found in Berlin"}}}};
}

std::string answer_line(const mcp::McpSidecarServer& server, std::string_view line) {
  auto message = mcp::decode_message(line);
  auto& request = std::get<mcp::RequestMessage>(*message);
  mcp::PeerRecord peer;
  mcp::Answer answer = server.handle(request.request, {&peer, std::chrono::steady_clock::now()});
  return mcp::response_line(request.id, std::move(answer));
}

void BM_AgentQuery(benchmark::State& state, std::string_view unit) {
  const services::Claims claims{
      .sub = "bench",
      .roles = {services::Role::SellerListingWriter, services::Role::BuyerSearcher},
      .scopes = {services::Scope::ListingCreate, services::Scope::ListingSearch},
      .seller_account_id = "seller-1"};
  const mcp::McpSidecarServer server(
      claims, mcp::ToolTimeout{}, mcp::build_tool_registry(),
      std::make_shared<services::AppState>(services::in_memory_backend()));
  for (int i = 0; i < 3; ++i) {
    answer_line(server, tool_call_line("create_listing", listing_arguments(i), i));
  }

  const std::string line =
      tool_call_line("agent_query", json::Object{{"query", repeated(unit, state.range(0))}}, 99);
  for (auto _ : state) {
    benchmark::DoNotOptimize(answer_line(server, line));
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

// Questions of 2 MB to 64 MB, timed by the clock on the wall.
void question_sizes(benchmark::internal::Benchmark* benchmark) {
  for (const std::int64_t megabytes : {2, 8, 32, 64}) benchmark->Arg(megabytes * kMegabyte);
  benchmark->Unit(benchmark::kMillisecond)->UseRealTime();
}

BENCHMARK_CAPTURE(BM_AgentQuery, sentence, kSentence)->Apply(question_sizes);
BENCHMARK_CAPTURE(BM_AgentQuery, one_word, kOneWord)->Apply(question_sizes);

}  // namespace
