/*
 * Cuts one page out of listings already in order: drops what the cursor has passed, trims the rest
 * to the page size and names the last kept listing as the next cursor.
 */
#include "repositories/listing_paging.hpp"

#include <algorithm>
#include <iterator>
#include <utility>

namespace repositories {

std::size_t page_size(std::optional<std::uint32_t> limit, PageSizes sizes) {
  return limit ? std::min(*limit, sizes.maximum) : sizes.default_size;
}

contract::SearchResponse page_ranked_listings(std::vector<contract::ListingSummary> ranked,
                                              const contract::SearchRequest& request,
                                              PageSizes sizes) {
  if (request.cursor) {
    const auto at = std::find_if(ranked.begin(), ranked.end(), [&](const auto& listing) {
      return listing.listing_id == *request.cursor;
    });
    if (at != ranked.end()) ranked.erase(ranked.begin(), std::next(at));
  }
  contract::SearchResponse response;
  response.applied_sort_by = request.sort_by;
  const std::size_t size = page_size(request.limit, sizes);
  if (ranked.size() > size) {
    // With 45 listings left and a size of 20 this is the id at index 19. A size of 0 has no last
    // listing, and size - 1 would wrap around.
    if (size >= 1) response.next_cursor = ranked[size - 1].listing_id;
    ranked.resize(size);
  }
  response.items = std::move(ranked);
  return response;
}

}  // namespace repositories
