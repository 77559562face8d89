#include "repositories/postgres/listing_search_query.hpp"

#include <array>
#include <cstddef>
#include <string_view>

#include "repositories/listing_paging.hpp"
#include "repositories/listing_ranking.hpp"
#include "repositories/postgres/listing_row.hpp"
#include "repositories/postgres/near_me_box.hpp"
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

// A NaN or infinite coordinate (another program may store one) places a listing nowhere: the
// distance of an infinite one fails the whole statement, that of a NaN one is NaN, which the
// clamp of the cosine turns into 0. NaN compares above every number, 'Infinity' included.
constexpr std::string_view kFiniteCoordinates =
    "l.latitude > '-Infinity' AND l.latitude < 'Infinity' "
    "AND l.longitude > '-Infinity' AND l.longitude < 'Infinity'";

// The statement picks the page from `listings l` alone, joined only to the rows that the
// request's filters test, and only then looks up the seller's, service and property rows of
// the listings on the page. Joined first, the planner reads every joined row of the candidates
// before the distance order or the limit (a near-me search read all service, property and
// seller rows at a million listings).
class StatementBuilder {
 public:
  // " WHERE " or " AND ", then `before`, a new parameter and `after`. A condition on a column
  // of a joined table names that table.
  void condition(ListingTable table, std::string_view before, pg::Param param,
                 std::string_view after = {}) {
    start_condition(table);
    page_ += before;
    placeholder(std::move(param));
    page_ += after;
  }

  void bare_condition(ListingTable table, std::string_view text) {
    start_condition(table);
    page_ += text;
  }

  void text(std::string_view text) { page_ += text; }

  void placeholder(pg::Param param) {
    params_.push_back(std::move(param));
    page_ += '$';
    page_ += std::to_string(params_.size());
  }

  // Great-circle distance in km by the spherical law of cosines; the cosine is clamped to
  // [-1, 1] so that rounding at the caller's own point cannot push acos out of its domain.
  void distance(double latitude, double longitude) {
    static_assert(kEarthRadiusKm == 6371.0, "the near-me boxes assume this radius");
    text("6371 * acos(LEAST(1.0, GREATEST(-1.0, sin(radians(");
    placeholder(pg::Param::float8(latitude));
    text(")) * sin(radians(l.latitude)) + cos(radians(");
    placeholder(pg::Param::float8(latitude));
    text(")) * cos(radians(l.latitude)) * cos(radians(l.longitude) - radians(");
    placeholder(pg::Param::float8(longitude));
    text(")))))");
  }

  // The listings in one of the boxes, and those whose coordinates lie outside the ranges of
  // latitude and longitude: the distance wraps such coordinates round the globe, where no box
  // follows them.
  void within_boxes(const std::vector<CoordinateBox>& boxes) {
    start_condition(ListingTable::kListings);
    text("(");
    for (const CoordinateBox& box : boxes) {
      text("l.latitude BETWEEN ");
      placeholder(pg::Param::float8(box.south));
      text(" AND ");
      placeholder(pg::Param::float8(box.north));
      text(" AND l.longitude BETWEEN ");
      placeholder(pg::Param::float8(box.west));
      text(" AND ");
      placeholder(pg::Param::float8(box.east));
      text(" OR ");
    }
    text(kCoordinatesOutOfRange);
    text(")");
  }

  // Orders the page by the nearest first; the whole statement keeps that order.
  void order_by_distance(double latitude, double longitude) {
    const std::size_t start = page_.size();
    text(" ORDER BY ");
    distance(latitude, longitude);
    text(" ASC, l.listing_id");
    order_ = page_.substr(start);
  }

  SqlStatement take(std::size_t page_size) {
    std::string text = "SELECT " + listing_select_list() + " FROM (SELECT l.* FROM listings l";
    for (const ListingTable table : kJoinedTables) {
      if (tested_[static_cast<std::size_t>(table)]) text += listing_join(table);
    }
    text += page_;
    text += " LIMIT " + std::to_string(page_size) + ") l";
    for (const ListingTable table : kJoinedTables) text += listing_lookup_join(table);
    text += order_;
    return {std::move(text), std::move(params_)};
  }

 private:
  static constexpr ListingTable kJoinedTables[] = {ListingTable::kSellerAccounts,
                                                   ListingTable::kServiceListings,
                                                   ListingTable::kPropertyListings};

  void start_condition(ListingTable table) {
    page_ += has_where_ ? " AND " : " WHERE ";
    has_where_ = true;
    tested_[static_cast<std::size_t>(table)] = true;
  }

  std::string page_;  // the conditions and the order of the listings on the page
  std::string order_;
  std::vector<pg::Param> params_;
  std::array<bool, 4> tested_{};
  bool has_where_ = false;
};

template <class E>
pg::Param enum_param(E value) {
  return pg::Param::text(enum_to_sql_text(value));
}

}  // namespace

SqlStatement listing_search_statement(const contract::SearchRequest& request) {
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

  const bool near_me =
      request.is_near_me == true && request.user_latitude && request.user_longitude;
  if (near_me) {
    sql.bare_condition(kListings, "l.latitude IS NOT NULL AND l.longitude IS NOT NULL AND ");
    sql.text(kFiniteCoordinates);
    sql.text(" AND (l.geolocation_opt_out IS NULL OR l.geolocation_opt_out = false) AND (");
    sql.distance(*request.user_latitude, *request.user_longitude);
    sql.text(" <= ");
    sql.placeholder(pg::Param::float8(kNearMeRadiusKm));
    sql.text(")");
    const std::vector<CoordinateBox> boxes =
        near_me_boxes(*request.user_latitude, *request.user_longitude, kNearMeRadiusKm);
    if (!boxes.empty()) sql.within_boxes(boxes);
    sql.order_by_distance(*request.user_latitude, *request.user_longitude);
  }
  return sql.take(page_size(request.limit, kPostgresPageSizes));
}

RepositoryResult<std::vector<contract::ListingSummary>> run_listing_search_query(
    pg::Pool& pool, const contract::SearchRequest& request) {
  const SqlStatement statement = listing_search_statement(request);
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
