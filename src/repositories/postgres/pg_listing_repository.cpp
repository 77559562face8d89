#include "repositories/postgres/pg_listing_repository.hpp"

#include <utility>
#include <vector>

#include "json/record.hpp"
#include "pg/transaction.hpp"
#include "repositories/listing_paging.hpp"
#include "repositories/postgres/listing_row.hpp"
#include "repositories/postgres/listing_search_query.hpp"
#include "repositories/postgres/pool_statement.hpp"
#include "repositories/postgres/row_reader.hpp"
#include "repositories/postgres/statement_text.hpp"
#include "repositories/postgres/storage_error.hpp"
#include "text/uuid.hpp"

namespace repositories {
namespace {

constexpr std::string_view kInsertListing =
    "INSERT INTO listings (listing_id, owner_id, schema_version, category, product_name, "
    "\"condition\", price_currency, price_amount, country_code, country_name, city, "
    "picture_urls, description, attributes, status, version, create_idempotency_key, sku, "
    "quantity, shipping_info, condition_details, seller_notes, listing_type, latitude, "
    "longitude, geolocation_opt_out) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, "
    "$13, $14, $15, $16, $17, $18, $19, $20, $21, $22, $23, $24, $25, $26)";

constexpr std::string_view kInsertService =
    "INSERT INTO service_listings (listing_id, service_type, hourly_rate, project_rate, "
    "qualifications, service_radius_km) VALUES ($1, $2, $3, $4, $5, $6)";

constexpr std::string_view kInsertProperty =
    "INSERT INTO property_listings (listing_id, property_transaction_type, property_sub_type, "
    "area_sqm, bedrooms, bathrooms, year_built, lot_size_sqm, zoning) "
    "VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9)";

const std::string kFetchListing = join_clauses(
    {"SELECT", kListingColumns, "FROM", kListingTables, "WHERE l.listing_id = $1"}, ' ');

template <class E>
pg::Param enum_param(const std::optional<E>& value) {
  return value ? pg::Param::text(enum_to_sql_text(*value)) : pg::Param::null(pg::Oid::kText);
}

std::vector<pg::Param> listing_params(const std::string& listing_id,
                                      const contract::CreateListingRequest& request) {
  const contract::ListingPayload& listing = request.listing;
  std::optional<std::int32_t> quantity;
  // The unsigned quantity is stored with the same bits in a signed column.
  if (listing.quantity) quantity = static_cast<std::int32_t>(*listing.quantity);
  std::optional<json::Value> shipping;
  if (listing.shipping_info) shipping = json::to_value(*listing.shipping_info);
  return {
      pg::Param::text(listing_id),
      pg::Param::text(listing.owner_id),
      pg::Param::text(listing.schema_version),
      enum_param(listing.category),
      pg::Param::text(listing.title),
      enum_param(listing.condition),
      pg::Param::text(listing.price.currency),
      pg::Param::float8(listing.price.amount),
      pg::Param::text(listing.location.country_code),
      pg::Param::text(listing.location.country_name),
      pg::Param::text(listing.location.city),
      pg::Param::jsonb(json::to_value(listing.picture_urls)),
      pg::Param::text(listing.description),
      pg::Param::jsonb(listing.attributes.value_or(json::Value())),
      pg::Param::text(enum_to_sql_text(contract::ListingStatus::Active)),
      pg::Param::int8(std::int64_t{1}),
      pg::Param::text(request.idempotency_key),
      pg::Param::text(listing.sku),
      pg::Param::int4(quantity),
      pg::Param::jsonb(shipping),
      pg::Param::text(listing.condition_details),
      pg::Param::text(listing.seller_notes),
      pg::Param::text(enum_to_sql_text(listing.listing_type)),
      pg::Param::float8(listing.location.latitude),
      pg::Param::float8(listing.location.longitude),
      pg::Param::boolean(listing.location.geolocation_opt_out),
  };
}

// A service listing, or any listing that carries service members, keeps them in its own row.
bool has_service_row(const contract::ListingPayload& listing) {
  return listing.listing_type == contract::ListingType::Service || listing.service_type ||
         listing.hourly_rate || listing.project_rate || listing.qualifications ||
         listing.service_radius_km;
}

bool has_property_row(const contract::ListingPayload& listing) {
  return listing.listing_type == contract::ListingType::Property ||
         listing.property_transaction_type || listing.property_sub_type || listing.area_sqm ||
         listing.bedrooms || listing.bathrooms || listing.year_built || listing.lot_size_sqm ||
         listing.zoning;
}

std::vector<pg::Param> service_params(const std::string& listing_id,
                                      const contract::ListingPayload& listing) {
  std::optional<json::Value> qualifications;
  if (listing.qualifications) qualifications = json::to_value(*listing.qualifications);
  return {
      pg::Param::text(listing_id),
      enum_param(listing.service_type),
      pg::Param::float8(listing.hourly_rate),
      pg::Param::float8(listing.project_rate),
      pg::Param::jsonb(qualifications),
      pg::Param::int4(listing.service_radius_km),
  };
}

std::vector<pg::Param> property_params(const std::string& listing_id,
                                       const contract::ListingPayload& listing) {
  return {
      pg::Param::text(listing_id),           enum_param(listing.property_transaction_type),
      enum_param(listing.property_sub_type), pg::Param::float8(listing.area_sqm),
      pg::Param::int4(listing.bedrooms),     pg::Param::int4(listing.bathrooms),
      pg::Param::int4(listing.year_built),   pg::Param::float8(listing.lot_size_sqm),
      pg::Param::text(listing.zoning),
  };
}

// Runs the listing's statements: one INSERT on its own, or in one transaction with the
// service and property rows.
pg::Expected<void> write_listing(pg::PooledConnection connection, const std::string& listing_id,
                                 const contract::CreateListingRequest& request) {
  const contract::ListingPayload& listing = request.listing;
  const bool service = has_service_row(listing);
  const bool property = has_property_row(listing);
  if (!service && !property) {
    auto inserted = connection.execute(kInsertListing, listing_params(listing_id, request));
    if (!inserted) return std::unexpected(std::move(inserted.error()));
    return {};
  }
  auto transaction = pg::Transaction::begin(std::move(connection));
  if (!transaction) return std::unexpected(std::move(transaction.error()));
  if (auto inserted = transaction->execute(kInsertListing, listing_params(listing_id, request));
      !inserted) {
    return std::unexpected(std::move(inserted.error()));
  }
  if (service) {
    auto inserted = transaction->execute(kInsertService, service_params(listing_id, listing));
    if (!inserted) return std::unexpected(std::move(inserted.error()));
  }
  if (property) {
    auto inserted = transaction->execute(kInsertProperty, property_params(listing_id, listing));
    if (!inserted) return std::unexpected(std::move(inserted.error()));
  }
  return transaction->commit();
}

}  // namespace

std::string new_pg_listing_id() {
  std::string id = "lst_" + text::new_uuid_v4();
  std::erase(id, '-');
  return id;
}

PgListingRepository::PgListingRepository(std::shared_ptr<pg::Pool> pool) : pool_(std::move(pool)) {}

RepositoryResult<contract::ListingSummary> PgListingRepository::insert(
    const contract::CreateListingRequest& request) {
  auto connection = pool_->acquire();
  if (!connection) return std::unexpected(storage_error(connection.error()));
  const std::string listing_id = new_pg_listing_id();
  if (auto written = write_listing(std::move(*connection), listing_id, request); !written) {
    return std::unexpected(storage_error(written.error()));
  }
  contract::ListingSummary summary;
  summary.listing_id = listing_id;
  summary.status = contract::ListingStatus::Active;
  summary.version = 1;
  summary.listing = request.listing;
  return summary;
}

RepositoryResult<std::optional<contract::ListingSummary>> PgListingRepository::get(
    std::string_view listing_id) {
  return first_record(execute_on_pool(*pool_, kFetchListing, {pg::Param::text(listing_id)}),
                      listing_from_row);
}

RepositoryResult<contract::SearchResponse> PgListingRepository::search(
    const contract::SearchRequest& request) {
  auto ranked = run_listing_search_query(*pool_, request);
  if (!ranked) return std::unexpected(std::move(ranked.error()));
  return page_ranked_listings(std::move(*ranked), request, kPostgresPageSizes);
}

}  // namespace repositories
