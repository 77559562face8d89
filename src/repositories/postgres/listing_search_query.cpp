#include "repositories/postgres/listing_search_query.hpp"

#include <array>
#include <cmath>
#include <cstddef>
#include <string_view>

#include "repositories/listing_paging.hpp"
#include "repositories/listing_ranking.hpp"
#include "repositories/postgres/listing_row.hpp"
#include "repositories/postgres/near_me_box.hpp"
#include "repositories/postgres/near_me_unit_vector.hpp"
#include "repositories/postgres/pool_statement.hpp"
#include "repositories/postgres/storage_error.hpp"
#include "text/unicode_lowercase.hpp"

namespace repositories {
namespace {

// Stored coordinates outside the ranges of latitude and longitude. The schema's partial index
// of such listings has this condition, with the finite coordinates that the near-me condition
// asks for beside it, so that the planner can read them from that index.
constexpr std::string_view kCoordinatesOutOfRange =
    "l.latitude NOT BETWEEN -90 AND 90 OR l.longitude NOT BETWEEN -180 AND 180";

// The coordinates that the schema's index of unit vectors holds.
constexpr std::string_view kCoordinatesInRange =
    "l.latitude BETWEEN -90 AND 90 AND l.longitude BETWEEN -180 AND 180";

// A listing's unit vector, exactly as the schema's index states it.
constexpr std::string_view kListingUnitVector =
    "cube(ARRAY[cos(radians(l.latitude)) * cos(radians(l.longitude)), "
    "cos(radians(l.latitude)) * sin(radians(l.longitude)), sin(radians(l.latitude))])";

// A NaN or infinite coordinate (another program may store one) places a listing nowhere: the
// distance of an infinite one fails the whole statement, that of a NaN one is NaN, which the
// clamp of the cosine turns into 0. NaN compares above every number, 'Infinity' included.
constexpr std::string_view kFiniteCoordinates =
    "l.latitude > '-Infinity' AND l.latitude < 'Infinity' "
    "AND l.longitude > '-Infinity' AND l.longitude < 'Infinity'";

// Great-circle distance in km by the spherical law of cosines, from parameters that hold the
// caller's latitude (twice) and longitude; the cosine is clamped to [-1, 1] so that rounding at
// the caller's own point cannot push acos out of its domain.
std::string distance(std::string_view latitude, std::string_view latitude_again,
                     std::string_view longitude) {
  static_assert(kEarthRadiusKm == 6371.0, "the near-me boxes and chords assume this radius");
  std::string text = "6371 * acos(LEAST(1.0, GREATEST(-1.0, sin(radians(";
  text += latitude;
  text += ")) * sin(radians(l.latitude)) + cos(radians(";
  text += latitude_again;
  text += ")) * cos(radians(l.latitude)) * cos(radians(l.longitude) - radians(";
  text += longitude;
  text += ")))))";
  return text;
}

// The listings that can be near: coordinates present and finite, not opted out, and within
// `radius` of the caller by `distance`.
std::string near_condition(std::string_view distance, std::string_view radius) {
  std::string text = "l.latitude IS NOT NULL AND l.longitude IS NOT NULL AND ";
  text += kFiniteCoordinates;
  text += " AND (l.geolocation_opt_out IS NULL OR l.geolocation_opt_out = false) AND (";
  text += distance;
  text += " <= ";
  text += radius;
  text += ")";
  return text;
}

// The cube of the points whose every coordinate lies within `reach` of the caller's unit
// vector (x, y, z): it holds every point whose chord from the caller is at most `reach`.
std::string cube_around(const std::array<std::string, 3>& caller, std::string_view reach) {
  std::string low = "cube(ARRAY[";
  std::string high = "ARRAY[";
  for (const std::string& coordinate : caller) {
    if (&coordinate != caller.data()) {
      low += ", ";
      high += ", ";
    }
    low += coordinate + " - " + std::string(reach);
    high += coordinate + " + " + std::string(reach);
  }
  return low + "], " + high + "])";
}

// The statement picks the page from `listings l` alone, joined only to the rows that the
// request's filters test, and only then looks up the seller's, service and property rows of
// the listings on the page. Joined first, the planner reads every joined row of the candidates
// before the distance order or the limit (a near-me search read all service, property and
// seller rows at a million listings).
class StatementBuilder {
 public:
  // `before`, a new parameter and `after`. A condition on a column of a joined table names
  // that table.
  void condition(ListingTable table, std::string_view before, pg::Param param,
                 std::string_view after = {}) {
    std::string text(before);
    text += placeholder(std::move(param));
    text += after;
    bare_condition(table, std::move(text));
  }

  void bare_condition(ListingTable table, std::string text) {
    conditions_ += conditions_.empty() ? "" : " AND ";
    conditions_ += text;
    tested_[static_cast<std::size_t>(table)] = true;
  }

  // "$" and the number of a new parameter; a statement may name it more than once.
  std::string placeholder(pg::Param param) {
    params_.push_back(std::move(param));
    return "$" + std::to_string(params_.size());
  }

  // The page of listings that meet the conditions, in the order the database finds them.
  SqlStatement take(std::size_t page_size) {
    return finish(page_from_listings(conditions_) + limit(page_size), {});
  }

  // The page of the nearest listings that meet the conditions, within the radius: among every
  // listing, or among those in one of the boxes and those whose coordinates lie outside the
  // ranges of latitude and longitude, which the distance wraps round the globe where no box
  // follows them.
  SqlStatement take_near_me_in_boxes(std::size_t page_size, double latitude, double longitude) {
    const std::string within = distance_from(latitude, longitude);
    std::string where =
        with_conditions(near_condition(within, placeholder(pg::Param::float8(kNearMeRadiusKm))));
    const std::vector<CoordinateBox> boxes = near_me_boxes(latitude, longitude, kNearMeRadiusKm);
    if (!boxes.empty()) {
      where += " AND (";
      for (const CoordinateBox& box : boxes) {
        where += "l.latitude BETWEEN " + placeholder(pg::Param::float8(box.south));
        where += " AND " + placeholder(pg::Param::float8(box.north));
        where += " AND l.longitude BETWEEN " + placeholder(pg::Param::float8(box.west));
        where += " AND " + placeholder(pg::Param::float8(box.east)) + " OR ";
      }
      where += std::string(kCoordinatesOutOfRange) + ")";
    }
    const std::string order =
        " ORDER BY " + distance_from(latitude, longitude) + " ASC, l.listing_id";
    return finish(page_from_listings(where) + order + limit(page_size), order);
  }

  // The page of the nearest listings that meet the conditions, within the radius, read from the
  // index of unit vectors nearest first. The index's order (by chord) is not the distance's to
  // the last bit, so the statement reads, in the order of the index, the page and a quarter more
  // (`nearest`), and takes the distance of the page-size-th nearest of those: every listing that
  // can belong on the page lies within that distance, and so within its chord widened by the
  // margin (`reach`). Where the index's reading went beyond that chord it holds all of them;
  // otherwise (many listings at one distance) the statement reads every listing within the
  // chord. Listings whose coordinates lie outside the ranges of latitude and longitude, which
  // the index does not hold, join the candidates, and the page is the candidates' nearest by
  // the distance, then the listing id: the order the statement has always given.
  SqlStatement take_nearest_first(std::size_t page_size, double latitude, double longitude) {
    const std::string caller_latitude = placeholder(pg::Param::float8(latitude));
    const std::string within =
        distance(caller_latitude, caller_latitude, placeholder(pg::Param::float8(longitude)));
    const std::string near =
        with_conditions(near_condition(within, placeholder(pg::Param::float8(kNearMeRadiusKm))));
    const UnitVector point = unit_vector(latitude, longitude);
    const std::array<std::string, 3> caller = {placeholder(pg::Param::float8(point.x)),
                                               placeholder(pg::Param::float8(point.y)),
                                               placeholder(pg::Param::float8(point.z))};
    const std::string chord = std::string(kListingUnitVector) + " <-> cube(ARRAY[" + caller[0] +
                              ", " + caller[1] + ", " + caller[2] + "])";
    const std::string radius_reach =
        placeholder(pg::Param::float8(chord_of_km(kNearMeRadiusKm + kNearMeMarginKm)));
    const std::string margin = placeholder(pg::Param::float8(kNearMeMarginKm));
    const std::string read = std::to_string(page_size + page_size / 4 + 8);
    const std::string listings = listings_with_joins();
    const std::string in_index = near + " AND " + std::string(kCoordinatesInRange) + " AND " +
                                 std::string(kListingUnitVector) + " <@ ";

    // 12742 km is the diameter of the sphere of the distance.
    const std::string with =
        "WITH nearest AS MATERIALIZED (SELECT l.* FROM " + listings + " WHERE " + in_index +
        cube_around(caller, radius_reach) + " ORDER BY " + chord + " LIMIT " + read +
        "), reach AS (SELECT found < " + read +
        " OR farthest > bound AS enough, bound FROM (SELECT count(*) AS found, max(" + chord +
        ") AS farthest, 2 * sin(((array_agg(" + within + " ORDER BY " + within + "))[" +
        std::to_string(page_size) + "] + " + margin + ") / 12742) AS bound FROM nearest l) r) ";
    const std::string order = " ORDER BY " + within + " ASC, l.listing_id";
    const std::string page =
        "(SELECT l.* FROM (SELECT l.* FROM nearest l WHERE (SELECT enough FROM reach) "
        "UNION ALL SELECT l.* FROM " +
        listings + " WHERE NOT (SELECT enough FROM reach) AND " + in_index + "(SELECT " +
        cube_around(caller, "bound") + " FROM reach) UNION ALL SELECT l.* FROM " + listings +
        " WHERE " + near + " AND (" + std::string(kCoordinatesOutOfRange) + ")) l" + order +
        limit(page_size);
    return finish(page, order, with);
  }

 private:
  static constexpr ListingTable kJoinedTables[] = {ListingTable::kSellerAccounts,
                                                   ListingTable::kServiceListings,
                                                   ListingTable::kPropertyListings};

  // The distance from the caller's point, with parameters of its own.
  std::string distance_from(double latitude, double longitude) {
    const std::string first = placeholder(pg::Param::float8(latitude));
    const std::string second = placeholder(pg::Param::float8(latitude));
    return distance(first, second, placeholder(pg::Param::float8(longitude)));
  }

  // The request's conditions, then `more`.
  std::string with_conditions(std::string_view more) const {
    if (conditions_.empty()) return std::string(more);
    return conditions_ + " AND " + std::string(more);
  }

  // "listings l" with the joins of the rows the conditions test.
  std::string listings_with_joins() const {
    std::string text = "listings l";
    for (const ListingTable table : kJoinedTables) {
      if (tested_[static_cast<std::size_t>(table)]) text += listing_join(table);
    }
    return text;
  }

  std::string page_from_listings(std::string_view where) const {
    std::string text = "(SELECT l.* FROM " + listings_with_joins();
    if (!where.empty()) text += " WHERE " + std::string(where);
    return text;
  }

  static std::string limit(std::size_t page_size) {
    return " LIMIT " + std::to_string(page_size) + ") l";
  }

  // After `with`, the select list over `page`, the lookups of the page's seller, service and
  // property rows, then `order` again for the whole statement.
  SqlStatement finish(std::string_view page, std::string_view order, std::string_view with = {}) {
    std::string text(with);
    text += "SELECT " + listing_select_list() + " FROM ";
    text += page;
    for (const ListingTable table : kJoinedTables) text += listing_lookup_join(table);
    text += order;
    return {std::move(text), std::move(params_)};
  }

  std::string conditions_;
  std::vector<pg::Param> params_;
  std::array<bool, 4> tested_{};
};

template <class E>
pg::Param enum_param(E value) {
  return pg::Param::text(enum_to_sql_text(value));
}

}  // namespace

bool asks_near_me(const contract::SearchRequest& request) {
  return request.is_near_me == true && request.user_latitude && request.user_longitude;
}

SqlStatement listing_search_statement(const contract::SearchRequest& request,
                                      NearMeIndex near_me_index) {
  using enum ListingTable;
  StatementBuilder sql;
  if (request.category) sql.condition(kListings, "category = ", enum_param(*request.category));
  if (request.condition)
    sql.condition(kListings, "\"condition\" = ", enum_param(*request.condition));
  if (request.status) sql.condition(kListings, "l.status = ", enum_param(*request.status));
  if (request.listing_type)
    sql.condition(kListings, "l.listing_type = ", enum_param(*request.listing_type));
  if (request.price) {
    const contract::SearchPriceFilter& price = *request.price;
    if (price.currency)
      sql.condition(kListings, "price_currency = ", pg::Param::text(*price.currency));
    if (price.min_amount)
      sql.condition(kListings, "price_amount >= ", pg::Param::float8(*price.min_amount));
    if (price.max_amount)
      sql.condition(kListings, "price_amount <= ", pg::Param::float8(*price.max_amount));
  }
  if (request.location) {
    const contract::SearchLocationFilter& location = *request.location;
    if (location.country_code) {
      sql.condition(kListings, "country_code = ", pg::Param::text(*location.country_code));
    }
    if (location.city) {
      sql.condition(kListings, "lower(city) = lower(",
                    pg::Param::text(text::unicode_lowercase(*location.city)), ")");
    }
  }
  if (request.service_type)
    sql.condition(kServiceListings, "sl.service_type = ", enum_param(*request.service_type));
  if (request.property_transaction_type) {
    sql.condition(kPropertyListings, "pl.property_transaction_type = ",
                  enum_param(*request.property_transaction_type));
  }
  if (request.property_sub_type) {
    sql.condition(kPropertyListings,
                  "pl.property_sub_type = ", enum_param(*request.property_sub_type));
  }
  if (request.min_area_sqm)
    sql.condition(kPropertyListings, "pl.area_sqm >= ", pg::Param::float8(*request.min_area_sqm));
  if (request.max_area_sqm)
    sql.condition(kPropertyListings, "pl.area_sqm <= ", pg::Param::float8(*request.max_area_sqm));
  if (request.min_bedrooms)
    sql.condition(kPropertyListings, "pl.bedrooms >= ", pg::Param::int4(*request.min_bedrooms));
  if (request.min_bathrooms) {
    sql.condition(kPropertyListings, "pl.bathrooms >= ", pg::Param::int4(*request.min_bathrooms));
  }
  if (request.min_seller_rating) {
    sql.condition(kSellerAccounts,
                  "s.seller_rating >= ", pg::Param::float8(*request.min_seller_rating));
  }
  if (request.is_verified_seller_only == true)
    sql.bare_condition(kSellerAccounts, "s.verified_at IS NOT NULL");
  if (request.owner_id)
    sql.condition(kListings, "l.owner_id = ", pg::Param::text(*request.owner_id));

  const std::size_t size = page_size(request.limit, kPostgresPageSizes);
  if (!asks_near_me(request)) return sql.take(size);
  const double latitude = *request.user_latitude;
  const double longitude = *request.user_longitude;
  // A caller's point outside the ranges of latitude and longitude wraps round the globe in
  // ways no index read follows; the boxes form then reads every listing. A country or city
  // filter can keep few of the many listings near the caller (a town of another country, a
  // city far away), where reading nearest first would go through all of them: the index of
  // the boxes tests the country on its entries, and the city has an index of its own.
  const bool place_filter =
      request.location && (request.location->country_code || request.location->city);
  if (near_me_index == NearMeIndex::kUnitVectors && !place_filter && std::abs(latitude) <= 90.0 &&
      std::abs(longitude) <= 180.0) {
    return sql.take_nearest_first(size, latitude, longitude);
  }
  return sql.take_near_me_in_boxes(size, latitude, longitude);
}

RepositoryResult<std::vector<contract::ListingSummary>> run_listing_search_query(
    pg::Pool& pool, const contract::SearchRequest& request, NearMeIndex near_me_index) {
  const SqlStatement statement = listing_search_statement(request, near_me_index);
  const auto result = execute_on_pool(pool, statement.text, statement.params);
  if (!result) return std::unexpected(storage_error(result.error()));

  std::vector<contract::ListingSummary> listings;
  listings.reserve(static_cast<std::size_t>(result->row_count()));
  for (int i = 0; i < result->row_count(); ++i) {
    auto listing = listing_from_row(result->row(i));
    if (!listing) return std::unexpected(std::move(listing.error()));
    listings.push_back(std::move(*listing));
  }
  const std::vector<std::string> tokens =
      request.query ? tokenize_query(*request.query) : std::vector<std::string>{};
  sort_listings(listings, request.sort_by, tokens);
  return listings;
}

}  // namespace repositories
