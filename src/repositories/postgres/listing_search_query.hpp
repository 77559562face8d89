#pragma once
// The statements of the PostgreSQL listing search: one SELECT with the request's filters as bound
// parameters, the radius search around the caller and the page size written as digits. A near-me
// search has two exact forms, the boxes around the caller and the nearest listings first, which
// give the same page in the same order.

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

// For a near-me search that `near_me_index` lets read nearest first, what the winner of its race
// is remembered by (NearMeWinners): the caller's point, every condition with its value and the
// page size; none for any other search, which reads the boxes.
std::optional<std::string> near_me_race_key(const contract::SearchRequest& request,
                                            NearMeIndex near_me_index);

}  // namespace repositories
