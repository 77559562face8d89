#pragma once
// Cursor and page of a listing search over candidates already in search order.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "contract/listing_summary.hpp"
#include "contract/search_request.hpp"
#include "contract/search_response.hpp"

namespace repositories {

// Page size when the request has no limit, and the most a limit can ask for.
struct PageSizes {
  std::uint32_t default_size;
  std::uint32_t maximum;
};

inline constexpr PageSizes kInMemoryPageSizes{20, 50};
inline constexpr PageSizes kPostgresPageSizes{50, 200};

// The request's limit capped at the maximum, or the default without a limit.
std::size_t page_size(std::optional<std::uint32_t> limit, PageSizes sizes);

// `ranked` is in search order. A cursor naming one of them drops it and everything before it;
// a cursor naming none drops nothing. next_cursor is the id of the last listing on the page
// when more follow and the page holds at least one.
contract::SearchResponse page_ranked_listings(std::vector<contract::ListingSummary> ranked,
                                              const contract::SearchRequest& request,
                                              PageSizes sizes);

}  // namespace repositories
