#include "repositories/postgres/listing_search_query.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numbers>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "repositories/listing_paging.hpp"
#include "repositories/postgres/near_me_box.hpp"
#include "repositories/postgres/near_me_position.hpp"
#include "text/unicode_lowercase.hpp"

namespace repositories {
namespace {

// Stored coordinates outside the ranges of latitude and longitude. The schema's partial index
// of such listings has this condition, with the finite coordinates that the near-me condition
// asks for beside it, so that the planner can read them from that index.
constexpr std::string_view kCoordinatesOutOfRange =
    "l.latitude NOT BETWEEN -90 AND 90 OR l.longitude NOT BETWEEN -180 AND 180";

// The coordinates that the schema's index of positions holds.
constexpr std::string_view kCoordinatesInRange =
    "l.latitude BETWEEN -90 AND 90 AND l.longitude BETWEEN -180 AND 180";

// A NaN or infinite coordinate (another program may store one) places a listing nowhere: the
// distance of an infinite one fails the whole statement, that of a NaN one is NaN, which the
// clamp of the cosine turns into 0. NaN compares above every number, 'Infinity' included.
constexpr std::string_view kFiniteCoordinates =
    "l.latitude > '-Infinity' AND l.latitude < 'Infinity' "
    "AND l.longitude > '-Infinity' AND l.longitude < 'Infinity'";

// The columns of a listing that the near-me search reads nearest first: those its distance
// and the joins need, and with a condition on the listing itself, those that the conditions test.
// The schema's index of positions holds them all, so that the reading needs no other page.
constexpr std::string_view kNearListingColumns =
    "l.listing_id, l.owner_id, l.latitude, l.longitude, l.geolocation_opt_out";
constexpr std::string_view kFilteredListingColumns =
    "l.listing_id, l.owner_id, l.latitude, l.longitude, l.geolocation_opt_out, l.category, "
    "l.\"condition\", l.status, l.listing_type, l.price_currency, l.price_amount, "
    "l.country_code, l.city";

// Whether a reading nearest first turns to the boxes, from what it says (reach_of): it is not
// complete and knows no page's distance (its budget ran out first).
constexpr std::string_view kTurnsToBoxes = "NOT complete AND bound IS NULL";

// How many listings a near-me search reads nearest first at most before it turns to the boxes:
// with a condition on the listing itself, whose own index may find the few it keeps, or without
// one. The budget bounds the reading in the plane's order, and it lets the planner read the index
// in that order; what follows it (every listing within the page's distance, or the boxes) is not
// bounded by it. A remembered winner that the data made slow is bounded by the race instead: it is
// forgotten after one slow read (listing_search_run.hpp).
constexpr std::size_t kListingReadBudget = 4'000;
constexpr std::size_t kIndexReadBudget = 32'000;

// Great-circle distance in km by the spherical law of cosines, from parameters that hold the
// caller's latitude (twice) and longitude; the cosine is clamped to [-1, 1] so that rounding at
// the caller's own point cannot push acos out of its domain.
std::string distance(std::string_view latitude, std::string_view latitude_again,
                     std::string_view longitude) {
  static_assert(kEarthRadiusKm == 6371.0, "the near-me boxes and planar reach assume this radius");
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

// Where a near-me search can read the index of positions nearest first: its planar reach and
// stretch (see take_nearest_first).
struct NearestFirstPlane {
  double reach;
  double stretch;
};

class StatementBuilder {
 public:
  // `before`, a new parameter and `after`. A condition on a column of a joined table names
  // that table.
  void condition(ListingTable table, std::string_view before, pg::Param param,
                 std::string_view after = {}) {
    // The value in the key, where the text has its parameter's number: a condition's number
    // follows the conditions before it. Its length first, so that no value reads as another
    // condition.
    std::string key(before);
    if (const std::optional<std::string>& value = param.value()) {
      key += std::to_string(value->size()) + ':' + *value;
    } else {
      key += "NULL";
    }
    key += after;
    std::string text(before);
    text += placeholder(std::move(param));
    text += after;
    add_condition(table, text, key);
  }

  void bare_condition(ListingTable table, std::string_view text) {
    add_condition(table, text, text);
  }

  // "$" and the number of a new parameter; a statement may name it more than once.
  std::string placeholder(pg::Param param) {
    params_.push_back(std::move(param));
    std::string name(1, '$');
    name += std::to_string(params_.size());
    return name;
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
      where += " AND (" + in_boxes(boxes) + " OR " + std::string(kCoordinatesOutOfRange) + ")";
    }
    const std::string order =
        " ORDER BY " + distance_from(latitude, longitude) + " ASC, l.listing_id";
    return finish(page_from_listings(where) + order + limit(page_size), order);
  }

  // The page of the nearest listings that meet the conditions, within the radius, read from the
  // index of positions nearest first in the plane (`planar_reach`: the plane's distance that
  // holds the radius, `stretch`: how many times more listings the plane's circle holds than the
  // great circle's within it).
  //
  // The statement reads at most the read's budget of listings in the plane's order; of them it
  // keeps those that meet the conditions and lie within the radius, up to the read's count: the
  // page and a quarter more, times the stretch. A listing past the planar reach ends the reading:
  // it is kept too, as a mark that every listing within the radius was read. Then the page's
  // distance (that of the page-size-th nearest kept, and the margin) decides:
  // - the reading is complete when it passed the planar reach, or when it stopped at the count
  //   beyond the planar reach of the page's distance: the page is the nearest kept;
  // - otherwise (many listings at one distance, or a budget spent on listings the conditions
  //   leave out) it reads every listing within the page's distance in latitude and its planar
  //   reach in longitude, or, without a page's distance, those in the boxes around the caller,
  //   as a search without the index does.
  // Listings whose coordinates lie outside the ranges of latitude and longitude, which the
  // index does not hold, join the candidates; the page is the candidates' nearest by the
  // distance, then the listing id: the order the statement has always given.
  SqlStatement take_nearest_first(std::size_t page_size, double latitude, double longitude,
                                  double planar_reach, double stretch) {
    const NearestReading reading = nearest_reading(latitude, longitude, planar_reach);
    const std::string& caller_latitude = reading.caller_latitude;
    const std::string& caller_longitude = reading.caller_longitude;
    const std::string& within = reading.within;
    const std::string& radius = reading.radius;
    const std::string& near = reading.near;
    const std::string& abs_latitude_radians = reading.abs_latitude_radians;
    const std::string position = "point(l.longitude, l.latitude)";
    const NearestFirstRead counts = nearest_first_read(page_size, stretch);
    const std::string joins = joined_tables();
    // Bound, not written: the counts follow the caller's latitude, and one text serves every
    // caller, prepared once.
    const std::string read_text = count_param(counts.read);
    const std::string budget_text = count_param(counts.budget);

    // The box of the points within `across` degrees of longitude and `along` of latitude of the
    // caller.
    const auto window = [&](std::string_view across, std::string_view along) {
      const std::string lon(across);
      const std::string lat(along);
      return "box(point(" + caller_longitude + " - " + lon + ", " + caller_latitude + " - " + lat +
             "), point(" + caller_longitude + " + " + lon + ", " + caller_latitude + " + " + lat +
             "))";
    };
    const std::string in_range(kCoordinatesInRange);
    const std::string page_text = std::to_string(page_size);
    const std::vector<CoordinateBox> boxes = near_me_boxes(latitude, longitude, kNearMeRadiusKm);

    const std::string nearest =
        "nearest AS MATERIALIZED (" + nearest_of(reading, budget_text, read_text) + ")";
    const std::string reach_cte = "reach AS " + reach_of(reading, "nearest", read_text, page_text);
    const std::string kept =
        "SELECT listing_id, distance FROM nearest WHERE NOT beyond AND (SELECT complete FROM "
        "reach)";
    // Every listing within the page's distance lies within its planar reach in longitude and
    // within the arc itself in latitude. A square of the planar reach would stretch north and
    // south 1 / cos(latitude) times too far, to 79 km for a distance of 50 at 50 degrees, and
    // just outside a metro it held half a million listings. The rectangle spans the latitudes of
    // the boxes' statement's own box of the same distance and 1 % more longitude at 50 degrees
    // (5 % at 80), so that this part reads little more than the boxes read.
    const std::string bound_box = position + " <@ (SELECT " + window("q", "d") + " FROM (SELECT " +
                                  planar_reach_sql(abs_latitude_radians, "bound") + " AS q, " +
                                  latitude_reach_sql("bound") + " AS d FROM reach) r)";
    const std::string read_within_bound = "(SELECT NOT complete AND bound IS NOT NULL FROM reach)";
    // With a joined row to test, the conditions run before the radius's test, which OFFSET 0
    // keeps outside: the box is known only as the statement runs, and the planner guesses that it
    // holds a thousandth of the table (a thousand listings at a million). With the radius's test
    // beside the join it counted on a third of those and looked up the joined row of each listing
    // one by one, 40,000 in a crowd at one point, where a hash of the rows the conditions keep
    // took about a quarter of the time. Now it hashes them only where it estimates that cheaper
    // than the thousand look-ups, so a box of few listings pays at most about those; and the
    // distance is computed only for the listings the join keeps.
    const std::string within_bound =
        joins.empty()
            ? "SELECT l.listing_id, " + within + " FROM listings l WHERE " + read_within_bound +
                  " AND " + near + " AND " + in_range + " AND " + bound_box
            : "SELECT l.listing_id, " + within + " FROM (SELECT " +
                  std::string(kNearListingColumns) + " FROM listings l" + joins + " WHERE " +
                  read_within_bound + " AND " + conditions_ + " AND " + in_range + " AND " +
                  bound_box + " OFFSET 0) l WHERE " + near_condition(within, radius);
    const std::string turned_to_boxes(kTurnsToBoxes);
    // The boxes hold the listings outside the ranges as the boxes' own statement does, so that
    // they are planned alike: apart, the planner read the box's listings through the index in
    // its order (400,000 rows at random on the dense fill) rather than in the table's order.
    const std::string in_boxes_around = "SELECT l.listing_id, " + within + " FROM listings l" +
                                        joins + " WHERE (SELECT " + turned_to_boxes +
                                        " FROM reach) AND " + near + " AND (" + in_boxes(boxes) +
                                        " OR " + std::string(kCoordinatesOutOfRange) + ")";
    const std::string out_of_range =
        "SELECT l.listing_id, " + within + " FROM listings l" + joins +
        " WHERE (SELECT complete OR bound IS NOT NULL FROM reach) AND " + near + " AND (" +
        std::string(kCoordinatesOutOfRange) + ")";
    const std::string with =
        "WITH " + nearest + ", " + reach_cte + ", page AS (SELECT listing_id, distance FROM (" +
        kept + " UNION ALL " + within_bound + " UNION ALL " + in_boxes_around + " UNION ALL " +
        out_of_range + ") c ORDER BY distance, listing_id LIMIT " + page_text + ") ";
    const std::string order = " ORDER BY " + within + " ASC, l.listing_id";
    return finish(
        "(SELECT l.* FROM page p CROSS JOIN LATERAL (SELECT * FROM listings l WHERE "
        "l.listing_id = p.listing_id OFFSET 0) l) l",
        order, with);
  }

  // What a winner of the near-me race is remembered by: the caller's point, every condition with
  // its value, and the page size.
  std::string race_key(std::size_t page_size, double latitude, double longitude) const {
    // The caller's point as the text that reads back as exactly it.
    const std::string point =
        *pg::Param::float8(latitude).value() + ',' + *pg::Param::float8(longitude).value();
    return point + kKeySeparator + search_key_ + kKeySeparator + std::to_string(page_size);
  }

 private:
  static constexpr ListingTable kJoinedTables[] = {ListingTable::kSellerAccounts,
                                                   ListingTable::kServiceListings,
                                                   ListingTable::kPropertyListings};
  // Between the parts of a key of NearMeWinners.
  static constexpr char kKeySeparator = '\x1e';

  static void and_append(std::string& conditions, std::string_view condition) {
    conditions += conditions.empty() ? "" : " AND ";
    conditions += condition;
  }

  void add_condition(ListingTable table, std::string_view text, std::string_view key) {
    and_append(conditions_, text);
    and_append(search_key_, key);
    tested_[static_cast<std::size_t>(table)] = true;
  }

  // What the nearest-first read keeps at most (`read`: the page and a quarter more, times the
  // stretch) and reads at most (`budget`). Without a condition on the listing itself, the read
  // needs only the index's own columns, and a listing costs little more than the look-up of its
  // joined row: a filter on those rows that keeps few listings near the caller may read tens of
  // thousands. A condition on the listing reads the table too, and where it keeps few, an index
  // of its own finds them faster than a long read.
  struct NearestFirstRead {
    std::size_t read;
    std::size_t budget;
  };
  NearestFirstRead nearest_first_read(std::size_t page_size, double stretch) const {
    const std::size_t page_and_margin = page_size + page_size / 4 + 8;
    const auto read =
        static_cast<std::size_t>(std::ceil(static_cast<double>(page_and_margin) * stretch));
    const std::size_t budget =
        std::max(read * 4, tests_listing() ? kListingReadBudget : kIndexReadBudget);
    return {read, budget};
  }

  bool tests_listing() const { return tested_[static_cast<std::size_t>(ListingTable::kListings)]; }

  // The texts that a reading of the index of positions nearest first is written with, each with
  // its parameters placed once: the caller's point, the distance from it, the radius, the
  // conditions with the radius, the planar reach, the margin of the page's distance and the
  // caller's |latitude| in radians.
  struct NearestReading {
    std::string caller_latitude;
    std::string caller_longitude;
    std::string within;
    std::string radius;
    std::string near;
    std::string reach;
    std::string margin;
    std::string abs_latitude_radians;
  };
  NearestReading nearest_reading(double latitude, double longitude, double planar_reach) {
    NearestReading reading;
    reading.caller_latitude = placeholder(pg::Param::float8(latitude));
    reading.caller_longitude = placeholder(pg::Param::float8(longitude));
    reading.within =
        distance(reading.caller_latitude, reading.caller_latitude, reading.caller_longitude);
    reading.radius = placeholder(pg::Param::float8(kNearMeRadiusKm));
    reading.near = with_conditions(near_condition(reading.within, reading.radius));
    reading.reach = placeholder(pg::Param::float8(planar_reach));
    reading.margin = placeholder(pg::Param::float8(kNearMeMarginKm));
    reading.abs_latitude_radians =
        placeholder(pg::Param::float8(std::abs(latitude) * std::numbers::pi / 180.0));
    return reading;
  }

  // The listings nearest in the plane, `limit` of them at most, of which those that meet the
  // conditions and lie within the radius, and those past the planar reach, up to `read`.
  std::string nearest_of(const NearestReading& reading, std::string_view limit,
                         std::string_view read) const {
    const std::string listing_columns(tests_listing() ? kFilteredListingColumns
                                                      : kNearListingColumns);
    const std::string planar = "point(l.longitude, l.latitude) <-> point(" +
                               reading.caller_longitude + ", " + reading.caller_latitude + ")";
    return "SELECT l.listing_id, l.planar, " + reading.within + " AS distance, l.planar > " +
           reading.reach + " AS beyond FROM (SELECT " + listing_columns + ", " + planar +
           " AS planar FROM listings l WHERE " + std::string(kCoordinatesInRange) + " ORDER BY " +
           planar + " LIMIT " + std::string(limit) + ") l" + joined_tables() +
           " WHERE l.planar > " + reading.reach + " OR (" + reading.near +
           ") ORDER BY l.planar LIMIT " + std::string(read);
  }

  // What the reading in `read_cte` says (`complete`, `bound`: see take_nearest_first), for a read
  // count `read` and page `page`.
  static std::string reach_of(const NearestReading& reading, std::string_view read_cte,
                              std::string_view read, std::string_view page) {
    return "(SELECT coalesce(passed OR taken = " + std::string(read) + " AND farthest > " +
           planar_reach_sql(reading.abs_latitude_radians, "bound") +
           ", false) AS complete, bound FROM (SELECT coalesce(bool_or(beyond), false) AS passed, "
           "count(*) AS taken, max(planar) FILTER (WHERE NOT beyond) AS farthest, (array_agg("
           "distance ORDER BY distance) FILTER (WHERE NOT beyond))[" +
           std::string(page) + "] + " + reading.margin + " AS bound FROM " + std::string(read_cte) +
           ") r)";
  }

  // A new parameter of `count` as an int8.
  std::string count_param(std::size_t count) {
    return placeholder(pg::Param::int8(static_cast<std::int64_t>(count))) + "::int8";
  }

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

  // The joins of the rows the conditions test.
  std::string joined_tables() const {
    std::string text;
    for (const ListingTable table : kJoinedTables) {
      if (tested_[static_cast<std::size_t>(table)]) text += listing_join(table);
    }
    return text;
  }

  // "listings l" with the joins of the rows the conditions test.
  std::string listings_with_joins() const { return "listings l" + joined_tables(); }

  // Whether the listing's coordinates lie in one of `boxes`.
  std::string in_boxes(const std::vector<CoordinateBox>& boxes) {
    std::string text;
    for (const CoordinateBox& box : boxes) {
      if (!text.empty()) text += " OR ";
      text += "l.latitude BETWEEN " + placeholder(pg::Param::float8(box.south));
      text += " AND " + placeholder(pg::Param::float8(box.north));
      text += " AND l.longitude BETWEEN " + placeholder(pg::Param::float8(box.west));
      text += " AND " + placeholder(pg::Param::float8(box.east));
    }
    return text;
  }

  // The statement picks the page from `listings l` alone, joined only to the rows that the
  // request's filters test, and only then looks up the seller's, service and property rows of
  // the listings on the page. Joined first, the planner reads every joined row of the candidates
  // before the distance order or the limit (a near-me search read all service, property and
  // seller rows at a million listings).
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
  // Every condition with its value: what the race's key holds.
  std::string search_key_;
  std::vector<pg::Param> params_;
  std::array<bool, 4> tested_{};
};

template <class E>
pg::Param enum_param(E value) {
  return pg::Param::text(enum_to_sql_text(value));
}

// The builder with the request's conditions, in a fixed order.
StatementBuilder with_request_conditions(const contract::SearchRequest& request) {
  StatementBuilder sql;
  using enum ListingTable;
  if (request.category) sql.condition(kListings, "category = ", enum_param(*request.category));
  if (request.condition) {
    sql.condition(kListings, "\"condition\" = ", enum_param(*request.condition));
  }
  if (request.status) sql.condition(kListings, "l.status = ", enum_param(*request.status));
  if (request.listing_type) {
    sql.condition(kListings, "l.listing_type = ", enum_param(*request.listing_type));
  }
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

  return sql;
}

std::optional<NearestFirstPlane> nearest_first_plane(const contract::SearchRequest& request,
                                                     NearMeIndex near_me_index) {
  if (!asks_near_me(request) || near_me_index != NearMeIndex::kPositions) return std::nullopt;
  const double latitude = *request.user_latitude;
  const double longitude = *request.user_longitude;
  // A caller's point outside the ranges of latitude and longitude wraps round the globe in
  // ways no index read follows; the boxes form then reads every listing. Nor does the plane of
  // the index follow a circle across the antimeridian or near a pole.
  if (!(std::abs(latitude) <= 90.0 && std::abs(longitude) <= 180.0)) return std::nullopt;
  const double radius = kNearMeRadiusKm + kNearMeMarginKm;
  const std::optional<double> reach = planar_reach_degrees(latitude, radius);
  if (!reach || longitude - *reach < -180.0 || longitude + *reach > 180.0) return std::nullopt;
  const double great_circle_degrees = radius / kEarthRadiusKm * 180.0 / std::numbers::pi;
  return NearestFirstPlane{*reach, *reach / great_circle_degrees};
}

}  // namespace

bool asks_near_me(const contract::SearchRequest& request) {
  return request.is_near_me == true && request.user_latitude && request.user_longitude;
}

SqlStatement listing_search_statement(const contract::SearchRequest& request,
                                      NearMeIndex near_me_index) {
  StatementBuilder sql = with_request_conditions(request);
  const std::size_t size = page_size(request.limit, kPostgresPageSizes);
  if (!asks_near_me(request)) return sql.take(size);
  const double latitude = *request.user_latitude;
  const double longitude = *request.user_longitude;
  if (const auto plane = nearest_first_plane(request, near_me_index)) {
    return sql.take_nearest_first(size, latitude, longitude, plane->reach, plane->stretch);
  }
  return sql.take_near_me_in_boxes(size, latitude, longitude);
}

std::optional<std::string> near_me_race_key(const contract::SearchRequest& request,
                                            NearMeIndex near_me_index) {
  if (!nearest_first_plane(request, near_me_index)) return std::nullopt;
  return with_request_conditions(request).race_key(page_size(request.limit, kPostgresPageSizes),
                                                   *request.user_latitude, *request.user_longitude);
}

}  // namespace repositories
