#pragma once
// Which read a near-me search takes: the nearest listings first through the index of positions,
// or the latitude and longitude boxes around the caller. Nearest first wins where the box around
// the caller holds many listings and the conditions keep enough rows for the read to find its page
// within its budget; near_me_count_statement counts what decides it. What it counts is remembered
// in NearMeCounts, so that a sidecar's repeated searches choose without counting again; and so is
// a nearest-first read that found too few near the caller and turned to the boxes, so that the
// same search there reads the boxes at once: a wrong guess costs its reading once a minute. Where
// the read would probe first, the counting reads that probe too, after the counts that are cheap
// beside it: a probe after which the reading turns reads the boxes from the first search on,
// without the large statement, and what it said is remembered for the search too.

#include <optional>
#include <string>
#include <vector>

#include "contract/search_request.hpp"
#include "pg/pool.hpp"
#include "pg/result.hpp"
#include "repositories/postgres/listing_search_query.hpp"
#include "repositories/postgres/near_me_counts.hpp"
#include "repositories/postgres/near_me_position.hpp"
#include "repositories/repository_error.hpp"

namespace repositories {

// What decides the read of a near-me search that could read nearest first.
struct NearMeReadCosts {
  // The read, where what is remembered decides it: what was remembered for this very search (a
  // turn to the boxes, or what its probe decided), else the boxes where one count found few, and
  // nearest first where all of them found enough. The members below are then empty.
  std::optional<NearMeIndex> decided;
  // Otherwise the statement that counts what is not remembered (near_me_count_statement).
  SqlStatement statement;
  // The keys under which its verdicts are remembered: the box's, where it counts the box, and one
  // for each of its kept_1, kept_2, ...
  std::optional<std::string> box_key;
  std::vector<std::string> counted;
  // The key under which what the statement's probe decides is remembered (true: nearest first).
  std::string search_key;
};

// For a near-me search that `near_me_index` lets read nearest first, what decides its read, with
// the counts of `remembered` in place of counting them again; none for any other search.
std::optional<NearMeReadCosts> near_me_read_costs(const contract::SearchRequest& request,
                                                  NearMeIndex near_me_index,
                                                  const NearMeCounts& remembered,
                                                  const NearMeCosts& costs = {});

// The read that `request` takes: kPositions where the counts above find the nearest-first read the
// cheaper, else kCoordinateBoxes; the counts it makes go to `remembered`. Costs an exchange with
// the server on `connection` only where the search could read nearest first and no remembered
// count decides it.
[[nodiscard]] RepositoryResult<NearMeIndex> cheaper_near_me_read(
    pg::PooledConnection& connection, const contract::SearchRequest& request,
    NearMeIndex near_me_index, NearMeCounts& remembered, const NearMeCosts& costs = {});

// After the statement of `request` read nearest first and gave `page`: where it turned to the boxes
// (kTurnedToBoxesColumn), the same search at the same place reads the boxes while `remembered`
// keeps that. A page of no rows tells nothing.
[[nodiscard]] RepositoryResult<void> remember_nearest_first_read(
    const contract::SearchRequest& request, const pg::Result& page, NearMeCounts& remembered);

}  // namespace repositories
