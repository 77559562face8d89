#pragma once
// Runs a PostgreSQL listing search and ranks its rows like the in-memory search's candidates.
// The first near-me search of a place and its conditions (the caller's point, every condition
// with its value, the page size) that can read nearest first races its two exact reads on two
// connections (near_me_race.hpp) where the pool has a second one idle, else reads the boxes; the
// searches after it read the winner alone while NearMeWinners keeps it. A nearest-first winner
// that has become slower than the boxes were in its race is forgotten, so that the next search
// races again.

#include <vector>

#include "contract/listing_summary.hpp"
#include "contract/search_request.hpp"
#include "pg/pool.hpp"
#include "repositories/postgres/near_me_position.hpp"
#include "repositories/postgres/near_me_winners.hpp"
#include "repositories/repository_error.hpp"

namespace repositories {

// Reads the page and maps every row (the first unreadable row fails the search), then orders the
// listings by the request's sort_by and query tokens.
[[nodiscard]] RepositoryResult<std::vector<contract::ListingSummary>> run_listing_search_query(
    pg::Pool& pool, const contract::SearchRequest& request, NearMeIndex near_me_index,
    NearMeWinners& winners);

}  // namespace repositories
