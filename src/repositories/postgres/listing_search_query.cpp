#include "repositories/postgres/listing_search_query.hpp"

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
// of such listings has the same condition, so that the planner can read them from it.
constexpr std::string_view kCoordinatesOutOfRange =
    "l.latitude NOT BETWEEN -90 AND 90 OR l.longitude NOT BETWEEN -180 AND 180";

class StatementBuilder {
 public:
  StatementBuilder() {
    statement_.text = "SELECT ";
    statement_.text += listing_select_list();
    statement_.text += " FROM ";
    statement_.text += kListingTables;
  }

  // " WHERE " or " AND ", then `before`, a new parameter and `after`.
  void condition(std::string_view before, pg::Param param, std::string_view after = {}) {
    start_condition();
    statement_.text += before;
    placeholder(std::move(param));
    statement_.text += after;
  }

  void bare_condition(std::string_view text) {
    start_condition();
    statement_.text += text;
  }

  void start_condition() {
    statement_.text += has_where_ ? " AND " : " WHERE ";
    has_where_ = true;
  }

  void text(std::string_view text) { statement_.text += text; }

  void placeholder(pg::Param param) {
    statement_.params.push_back(std::move(param));
    statement_.text += '$';
    statement_.text += std::to_string(statement_.params.size());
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
    start_condition();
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

  SqlStatement take() { return std::move(statement_); }

 private:
  SqlStatement statement_;
  bool has_where_ = false;
};

template <class E>
pg::Param enum_param(E value) {
  return pg::Param::text(enum_to_sql_text(value));
}

}  // namespace

SqlStatement listing_search_statement(const contract::SearchRequest& request) {
  StatementBuilder sql;
  if (request.category) sql.condition("category = ", enum_param(*request.category));
  if (request.condition) sql.condition("\"condition\" = ", enum_param(*request.condition));
  if (request.status) sql.condition("l.status = ", enum_param(*request.status));
  if (request.listing_type) sql.condition("l.listing_type = ", enum_param(*request.listing_type));
  if (request.price) {
    const contract::SearchPriceFilter& price = *request.price;
    if (price.currency) sql.condition("price_currency = ", pg::Param::text(*price.currency));
    if (price.min_amount) sql.condition("price_amount >= ", pg::Param::float8(*price.min_amount));
    if (price.max_amount) sql.condition("price_amount <= ", pg::Param::float8(*price.max_amount));
  }
  if (request.location) {
    const contract::SearchLocationFilter& location = *request.location;
    if (location.country_code) {
      sql.condition("country_code = ", pg::Param::text(*location.country_code));
    }
    if (location.city) {
      sql.condition("lower(city) = lower(",
                    pg::Param::text(text::unicode_lowercase(*location.city)), ")");
    }
  }
  if (request.service_type) sql.condition("sl.service_type = ", enum_param(*request.service_type));
  if (request.property_transaction_type) {
    sql.condition("pl.property_transaction_type = ",
                  enum_param(*request.property_transaction_type));
  }
  if (request.property_sub_type) {
    sql.condition("pl.property_sub_type = ", enum_param(*request.property_sub_type));
  }
  if (request.min_area_sqm)
    sql.condition("pl.area_sqm >= ", pg::Param::float8(*request.min_area_sqm));
  if (request.max_area_sqm)
    sql.condition("pl.area_sqm <= ", pg::Param::float8(*request.max_area_sqm));
  if (request.min_bedrooms)
    sql.condition("pl.bedrooms >= ", pg::Param::int4(*request.min_bedrooms));
  if (request.min_bathrooms) {
    sql.condition("pl.bathrooms >= ", pg::Param::int4(*request.min_bathrooms));
  }
  if (request.min_seller_rating) {
    sql.condition("s.seller_rating >= ", pg::Param::float8(*request.min_seller_rating));
  }
  if (request.is_verified_seller_only == true) sql.bare_condition("s.verified_at IS NOT NULL");
  if (request.owner_id) sql.condition("l.owner_id = ", pg::Param::text(*request.owner_id));

  const bool near_me =
      request.is_near_me == true && request.user_latitude && request.user_longitude;
  if (near_me) {
    sql.bare_condition(
        "l.latitude IS NOT NULL AND l.longitude IS NOT NULL "
        "AND (l.geolocation_opt_out IS NULL OR l.geolocation_opt_out = false) AND (");
    sql.distance(*request.user_latitude, *request.user_longitude);
    sql.text(" <= ");
    sql.placeholder(pg::Param::float8(kNearMeRadiusKm));
    sql.text(")");
    const std::vector<CoordinateBox> boxes =
        near_me_boxes(*request.user_latitude, *request.user_longitude, kNearMeRadiusKm);
    if (!boxes.empty()) sql.within_boxes(boxes);
    sql.text(" ORDER BY ");
    sql.distance(*request.user_latitude, *request.user_longitude);
    sql.text(" ASC, l.listing_id");
  }
  sql.text(" LIMIT ");
  sql.text(std::to_string(page_size(request.limit, kPostgresPageSizes)));
  return sql.take();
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
