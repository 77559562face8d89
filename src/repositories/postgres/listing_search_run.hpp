#pragma once
// Runs a PostgreSQL listing search: the near-me read's choice, then the search's statement on the
// same connection, and the ranking of its rows like the in-memory search's candidates.

#include <vector>

#include "contract/listing_summary.hpp"
#include "contract/search_request.hpp"
#include "pg/pool.hpp"
#include "repositories/postgres/near_me_counts.hpp"
#include "repositories/postgres/near_me_position.hpp"
#include "repositories/repository_error.hpp"

namespace repositories {

// Runs the statement of the cheaper read and maps every row (the first unreadable row fails the
// search), then orders the listings by the request's sort_by and query tokens.
[[nodiscard]] RepositoryResult<std::vector<contract::ListingSummary>> run_listing_search_query(
    pg::Pool& pool, const contract::SearchRequest& request, NearMeIndex near_me_index,
    NearMeCounts& remembered);

}  // namespace repositories
