#pragma once
// Listings in PostgreSQL: the columns the listing statements select, the texts the
// enumerations are stored as, and the mapping of one selected row to a listing summary.

#include <string_view>

#include "contract/enumerations.hpp"
#include "contract/listing_summary.hpp"
#include "pg/result.hpp"
#include "repositories/repository_error.hpp"

namespace repositories {

// The select list and joins shared by get and search: the listing, its seller's name, rating
// and verification, and its service and property rows. The rating and the verification time
// are selected as text, so that any numeric and timestamp types of the seller table read.
inline constexpr std::string_view kListingColumns =
    "l.listing_id, l.owner_id, l.schema_version, l.category, l.product_name, l.\"condition\", "
    "l.price_currency, l.price_amount::TEXT AS price_amount, l.country_code, l.country_name, "
    "l.city, l.picture_urls, l.description, l.attributes, l.status, l.version, l.sku, "
    "l.quantity, l.shipping_info, l.condition_details, l.seller_notes, l.listing_type, "
    "l.latitude, l.longitude, l.geolocation_opt_out, s.display_name, "
    "s.seller_rating::TEXT AS seller_rating, s.verified_at::TEXT AS verified_at, "
    "sl.service_type, sl.hourly_rate, sl.project_rate, sl.qualifications, "
    "sl.service_radius_km, pl.property_transaction_type, pl.property_sub_type, pl.area_sqm, "
    "pl.bedrooms, pl.bathrooms, pl.year_built, pl.lot_size_sqm, pl.zoning";
inline constexpr std::string_view kListingTables =
    "listings l LEFT JOIN seller_accounts s ON l.owner_id = s.owner_id "
    "LEFT JOIN service_listings sl ON l.listing_id = sl.listing_id "
    "LEFT JOIN property_listings pl ON l.listing_id = pl.listing_id";

// The enumeration's JSON text without quotes ("laptop", "active", ...).
template <json::Enumeration E>
std::string_view enum_to_sql_text(E value) {
  return json::to_text(value);
}

// Reads the columns by name. Required columns (ids, title, price, location, pictures,
// description, status, version, owner) fail the mapping with Storage; the seller, coordinate,
// service and property columns and the listing type are read leniently, a failure giving
// absent (and "product" for the listing type). Category and condition are kept for products
// only. The first failing read decides the error.
RepositoryResult<contract::ListingSummary> listing_from_row(const pg::Row& row);

}  // namespace repositories
