#pragma once
// A listing search over the candidates a store has picked: rank, apply the cursor, cut the
// page and copy it out. The in-memory store ends its search here; a store holding fetched rows
// can do the same, or call sort_listings and page_ranked_listings.

#include <span>

#include "contract/listing_summary.hpp"
#include "contract/search_request.hpp"
#include "contract/search_response.hpp"
#include "repositories/listing_paging.hpp"
#include "repositories/listing_ranking.hpp"

namespace repositories {

// One listing that passed the store's filter. `relevance` is the store's prepared text of it,
// or null to build it on the spot.
struct SearchCandidate {
  const contract::ListingSummary* listing = nullptr;
  const RelevanceText* relevance = nullptr;
};

// The same response as sort_listings by the request's sort_by and query tokens followed by
// page_ranked_listings, equal candidates keeping their given order. Each candidate's key is
// computed once and only the page is sorted and copied, so the cost grows linearly with the
// number of candidates.
contract::SearchResponse rank_and_page(std::span<const SearchCandidate> candidates,
                                       const contract::SearchRequest& request, PageSizes sizes);

}  // namespace repositories
