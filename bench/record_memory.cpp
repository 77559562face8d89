// What created listings cost in memory, store by store: the growth of the heap in use
// (glibc's mallinfo2) over many creations through the in-memory back end, per listing. Unlike
// the process's resident memory it leaves out what the allocator holds but does not use.
//
//   build-bench/record_memory [--listings N]   (100000 by default)

#include <malloc.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "app/create_listing.hpp"
#include "contract/requests.hpp"
#include "json/record.hpp"
#include "repositories/memory/in_memory_listing_repository.hpp"
#include "services/app_state.hpp"
#include "services/claims.hpp"

namespace {

// Sample body that main parses once and then copies for each creation. Its owner_id, acct-1,
// matches the seller_account_id in the claims main builds.
constexpr const char* kRequest =
    R"({"idempotency_key":"k","listing":{"schema_version":"1.0","owner_id":"acct-1",)"
    R"("listing_type":"product","category":"laptop","title":"ThinkPad X1","condition":"used",)"
    R"("price":{"currency":"USD","amount":899.5},"location":{"country_code":"US",)"
    R"("country_name":"United States","city":"New York"},"description":"Lightly used"}})";

// One fixed time is passed to each create_listing call, so timestamps do not vary between runs.
constexpr const char* kNow = "2026-03-01T10:00:00.123456Z";

std::size_t heap_in_use() { return mallinfo2().uordblks; }

// Works on a copy, so the parsed sample stays unchanged. For n = 7 the key becomes "bench-7" and
// the title "ThinkPad X1 7", so no two creations in a loop share a key.
contract::CreateListingRequest numbered(const contract::CreateListingRequest& request, int n) {
  contract::CreateListingRequest copy = request;
  copy.idempotency_key = "bench-" + std::to_string(n);
  copy.listing.title = "ThinkPad X1 " + std::to_string(n);
  return copy;
}

}  // namespace

int main(int argc, char** argv) {
  int count = 100000;
  // Any other argument shape is ignored and the default count stays.
  if (argc == 3 && std::strcmp(argv[1], "--listings") == 0) count = std::stoi(argv[2]);
  auto request = json::read_text<contract::CreateListingRequest>(kRequest);
  auto claims = json::read_text<services::Claims>(
      R"({"sub":"seller-1","roles":["seller_listing_writer"],)"
      R"("scopes":["listing:create","listing:read","listing:search"],"seller_account_id":"acct-1"})");
  if (!request || !claims) {
    std::fprintf(stderr, "record_memory: the sample request or claims no longer read\n");
    return 1;
  }

  {
    repositories::InMemoryListingRepository listings;
    // Read after the store is constructed, so the cost of an empty store is left out.
    const std::size_t before = heap_in_use();
    for (int n = 1; n <= count; ++n) {
      // The numbered request is a temporary that dies with this statement, so it does not itself
      // add to the growth.
      if (!listings.insert(numbered(*request, n))) return 1;
    }
    // The heap is read while the store is still alive. Integer division drops the remainder:
    // growth of 250,099,999 bytes over 100,000 listings prints 2500.
    std::printf("listing store alone:               %zu bytes per listing\n",
                (heap_in_use() - before) / static_cast<std::size_t>(count));
  }
  {
    // The first store was destroyed with its block, so its listings are not in this baseline.
    const services::AppState state = services::in_memory_backend();
    const std::size_t before = heap_in_use();
    for (int n = 1; n <= count; ++n) {
      const contract::CreateListingRequest numbered_request = numbered(*request, n);
      if (!app::create_listing(state, *claims, numbered_request, kNow)) {
        std::fprintf(stderr, "record_memory: create_listing failed\n");
        return 1;
      }
    }
    std::printf("create_listing with its records:   %zu bytes per listing\n",
                (heap_in_use() - before) / static_cast<std::size_t>(count));
  }
  return 0;
}
