#pragma once
// The statements of the PostgreSQL listing search: one SELECT with the request's filters as bound
// parameters, the radius search around the caller and the page size written as digits; and for a
// near-me search that could read the nearest listings first, the small statement that counts what
// chooses its read (near_me_read_choice.hpp chooses).

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "contract/search_request.hpp"
#include "pg/param.hpp"
#include "repositories/postgres/near_me_position.hpp"

namespace repositories {

// The radius of every near-me search, in kilometres.
inline constexpr double kNearMeRadiusKm = 50.0;

// The caps of what a near-me search that could read nearest first counts to choose its read
// (see near_me_count_statement): below `box_listings` listings in the box around the caller, or
// that many of the city or country asked for, the boxes were the faster read at a million
// listings. So were they, for a search without a condition on the listing itself, below
// `kept_rows` rows that the conditions on the service, property or seller row keep in their whole
// table, or too few for the nearest-first read to find its page within its budget. With a
// condition on the listing the read probes the listings nearest the caller first, and that probe
// decides, where the conditions on each table (the listing's, and the service, property or seller
// row's) keep at least `probed_kept_rows` rows: below them the boxes read the conditions' own
// indexes at once, no more rows than the nearest-first read's budget, and counting them costs
// about what the probe does (its planning, most of it).
struct NearMeCosts {
  std::size_t box_listings = 2'000;
  std::size_t kept_rows = 8'000;
  std::size_t probed_kept_rows = 4'000;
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
// latitude and longitude reads every listing); then LIMIT of the PostgreSQL page size. Read
// nearest first, the rows have kTurnedToBoxesColumn too, and an empty page is one row of no
// listing.
SqlStatement listing_search_statement(const contract::SearchRequest& request,
                                      NearMeIndex near_me_index);

// The keys under which NearMeCounts remembers the verdicts of near_me_count_statement: `box`,
// whether the box around the caller (and the city or country asked for in it) holds enough
// listings, and `kept`, each whole-table count, in the statement's order; and `search`, whether
// the nearest-first read of this very search turned to the boxes (see kTurnedToBoxesColumn), or,
// from its probe, whether the reading would turn to the boxes after it (probe_verdict below), by
// the caller's point, every condition with its value and the page size.
struct NearMeCountKeys {
  std::string box;
  std::vector<std::string> kept;
  std::string search;
};

// A column of the nearest-first read's statement: true where its reading found too few of the
// listings the conditions keep to know the page's distance, and it read the boxes after all, as
// the boxes' own statement would have without the reading. The statement gives it on each row of
// the page, and where the page is empty, on one row whose listing columns are all NULL.
inline constexpr std::string_view kTurnedToBoxesColumn = "turned_to_boxes";

// For a near-me search that `near_me_index` lets read nearest first, the keys of its counts; none
// for any other search.
std::optional<NearMeCountKeys> near_me_count_keys(const contract::SearchRequest& request,
                                                  NearMeIndex near_me_index,
                                                  const NearMeCosts& costs = {});

// For a search that near_me_count_keys gave keys, a statement of one row, planned apart so that
// only the chosen read's statement is planned: box_enough, whether the box holds enough listings
// (true where `count_box` is false: the caller knows it); kept_1, kept_2, ... for the whole-table
// counts that `count_kept` asks for (one flag for each key of `kept`): whether those conditions
// keep enough rows, NULL where the box held too few, which decides before them; each counts from
// an index alone, up to its cap. Then probe_verdict: where the nearest-first read of the search
// would read a probe first, the box holds enough and every condition counted keeps enough, what
// that probe decides (the statement reads the same): false where the reading turns to the boxes
// after it, true where it does not (the probe is the whole reading, or the reading goes on);
// NULL where the probe did not run or there is none.
SqlStatement near_me_count_statement(const contract::SearchRequest& request,
                                     const NearMeCosts& costs, bool count_box,
                                     const std::vector<bool>& count_kept);

}  // namespace repositories
