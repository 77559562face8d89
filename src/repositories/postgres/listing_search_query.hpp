#pragma once
// The PostgreSQL listing search: one SELECT with the request's filters as bound parameters,
// the radius search around the caller and the page size written as digits; the rows it
// returns are then ranked like the in-memory search's candidates.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "contract/listing_summary.hpp"
#include "contract/search_request.hpp"
#include "pg/param.hpp"
#include "pg/pool.hpp"
#include "repositories/postgres/near_me_counts.hpp"
#include "repositories/postgres/near_me_position.hpp"
#include "repositories/repository_error.hpp"

namespace repositories {

// The radius of every near-me search, in kilometres.
inline constexpr double kNearMeRadiusKm = 50.0;

// Where a near-me search that could read the nearest listings first reads the boxes around the
// caller instead: where the box holds fewer than `box_listings` listings, or fewer than that of
// the city or country asked for, or where the conditions on the listing, or those on its service
// or property row, keep fewer than `kept_rows` rows in their whole table, or too few for the
// nearest-first read to find its page within its budget. Below these the boxes were the faster
// read at a million listings.
struct NearMeCosts {
  std::size_t box_listings = 2'000;
  std::size_t kept_rows = 8'000;
};

struct SqlStatement {
  std::string text;
  std::vector<pg::Param> params;
};

// Whether `request` is a near-me search: is_near_me with both user coordinates.
bool asks_near_me(const contract::SearchRequest& request);

// The statement for `request`: the listing columns and joins over the page of listings, which
// a subquery picks: a WHERE with one condition per filter member present, in a fixed order;
// for a near-me search, the radius condition and ORDER BY distance, listing_id, which the whole
// statement repeats, with the listings read through `near_me_index` (a circle across the
// antimeridian or near a pole reads the boxes, and a caller's point outside the ranges of
// latitude and longitude reads every listing); then LIMIT of the PostgreSQL page size.
SqlStatement listing_search_statement(const contract::SearchRequest& request,
                                      NearMeIndex near_me_index);

// What tells a near-me search that could read nearest first whether that read is the cheaper
// by `costs`: the counts of the listings in the box around the caller (and in its city or
// country), and of the rows that its conditions keep in their whole tables.
struct NearMeReadCosts {
  // The read, where the counts remembered decide it: the boxes where one of them found few,
  // nearest first where all of them found enough. The members below are then empty.
  std::optional<NearMeIndex> decided;
  // Otherwise a small statement of one row: box_enough, whether the box holds enough listings
  // (true where that is remembered), then kept_1, kept_2, ... for the whole-table counts not
  // remembered, in the order of `counted`: whether those conditions keep enough rows (NULL where
  // the box held too few, which decides before them). Planned apart, so that only the chosen
  // read's statement is planned.
  SqlStatement statement;
  // The keys under which NearMeCounts remembers box_enough, where the statement counts it, and
  // kept_1, kept_2, ...
  std::optional<std::string> box_key;
  std::vector<std::string> counted;
};

// For a near-me search that `near_me_index` lets read nearest first, what decides its read,
// with the counts of `remembered` in place of counting them again; none for any other search.
std::optional<NearMeReadCosts> near_me_read_costs(const contract::SearchRequest& request,
                                                  NearMeIndex near_me_index,
                                                  const NearMeCounts& remembered,
                                                  const NearMeCosts& costs = {});

// The read that `request` takes: kPositions where the counts above find the nearest-first read
// the cheaper, else kCoordinateBoxes; the counts it makes go to `remembered`. Costs
// an exchange with the server on `connection` only where the search could read nearest first
// and no remembered count decides it.
[[nodiscard]] RepositoryResult<NearMeIndex> cheaper_near_me_read(
    pg::PooledConnection& connection, const contract::SearchRequest& request,
    NearMeIndex near_me_index, NearMeCounts& remembered, const NearMeCosts& costs = {});

// Runs the statement of the cheaper read and maps every row (the first unreadable row fails the
// search), then orders the listings by the request's sort_by and query tokens.
[[nodiscard]] RepositoryResult<std::vector<contract::ListingSummary>> run_listing_search_query(
    pg::Pool& pool, const contract::SearchRequest& request, NearMeIndex near_me_index,
    NearMeCounts& remembered);

}  // namespace repositories
