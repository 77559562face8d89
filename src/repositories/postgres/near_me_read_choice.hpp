#pragma once
// Which read a near-me search takes: the nearest listings first through the index of positions,
// or the latitude and longitude boxes around the caller. The nearest-first read wins where the box
// around the caller holds many listings and the conditions keep enough of them; it reads at most an
// eighth of the box's listings, so that where it guessed wrong and turns to the boxes, it costs
// at most that eighth more than the boxes alone. What it counts to choose is remembered in
// NearMeCounts, so that a sidecar's repeated searches choose without counting again.

#include <optional>
#include <string>
#include <vector>

#include "contract/search_request.hpp"
#include "pg/pool.hpp"
#include "repositories/postgres/listing_search_query.hpp"
#include "repositories/postgres/near_me_counts.hpp"
#include "repositories/postgres/near_me_position.hpp"
#include "repositories/repository_error.hpp"

namespace repositories {

// What decides the read of a near-me search that could read nearest first.
struct NearMeReadCosts {
  // The read, where the counts remembered decide it: the boxes where one of them found few,
  // nearest first where all of them found enough. The members below are then empty.
  std::optional<NearMeRead> decided;
  // Otherwise the statement that counts what is not remembered (near_me_count_statement).
  SqlStatement statement;
  // The keys under which its counts are remembered: the box's, where it counts the box, and one
  // for each of its kept_1, kept_2, ...
  std::optional<std::string> box_key;
  std::vector<std::string> counted;
  // Below this many listings in the box, the boxes.
  std::size_t least_box_listings = 0;
  // The box's listings as remembered, where the statement does not count them.
  std::optional<std::size_t> box_listings;
};

// For a near-me search that `near_me_index` lets read nearest first, what decides its read, with
// the counts of `remembered` in place of counting them again; none for any other search.
std::optional<NearMeReadCosts> near_me_read_costs(const contract::SearchRequest& request,
                                                  NearMeIndex near_me_index,
                                                  const NearMeCounts& remembered,
                                                  const NearMeCosts& costs = {});

// The read that `request` takes: nearest first, bounded by the box's listings, where the counts
// above find it the cheaper, else the boxes; the counts it makes go to `remembered`. Costs an
// exchange with the server on `connection` only where the search could read nearest first and no
// remembered count decides it.
[[nodiscard]] RepositoryResult<NearMeRead> cheaper_near_me_read(
    pg::PooledConnection& connection, const contract::SearchRequest& request,
    NearMeIndex near_me_index, NearMeCounts& remembered, const NearMeCosts& costs = {});

}  // namespace repositories
