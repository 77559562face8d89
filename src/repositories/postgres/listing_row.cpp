#include "repositories/postgres/listing_row.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "json/record.hpp"
#include "repositories/postgres/row_reader.hpp"
#include "repositories/postgres/storage_error.hpp"

namespace repositories {
namespace {

template <class E>
std::optional<E> parse_exactly(const std::optional<std::string>& text) {
  return text ? json::from_text<E>(*text) : std::nullopt;
}

std::optional<std::vector<std::string>> qualifications_from_json(
    const std::optional<json::Value>& value) {
  if (!value || !value->is_array()) return std::nullopt;
  std::vector<std::string> texts;
  for (const json::Value& item : value->as_array()) {
    if (!item.is_string()) return std::nullopt;
    texts.push_back(item.as_string());
  }
  return texts;
}

}  // namespace

RepositoryResult<contract::ListingSummary> listing_from_row(const pg::Row& row) {
  contract::ListingSummary summary;
  contract::ListingPayload& listing = summary.listing;
  RowReader read(row);

  read.required("listing_id", summary.listing_id);
  std::optional<std::string> text;
  std::optional<contract::ListingStatus> status;
  if (read.required<std::string>("status", text.emplace())) read.enumeration(text, status);
  read.required("schema_version", listing.schema_version);
  if (read.optional("category", text)) read.enumeration(text, listing.category);
  read.required("product_name", listing.title);
  if (read.optional("condition", text)) read.enumeration(text, listing.condition);
  read.required("price_currency", listing.price.currency);
  std::string price_text;
  if (read.required("price_amount", price_text)) {
    auto amount = parse_float_text(price_text);
    if (amount) {
      listing.price.amount = *amount;
    } else {
      read.fail(std::move(amount.error()));
    }
  }
  read.required("country_code", listing.location.country_code);
  read.required("country_name", listing.location.country_name);
  read.required("city", listing.location.city);
  json::Value pictures;
  if (read.required("picture_urls", pictures)) {
    auto urls = json::read<std::vector<std::string>>(std::move(pictures));
    if (urls) {
      listing.picture_urls = std::move(*urls);
    } else {
      read.fail(RepositoryError::storage(
          "column \"picture_urls\" holds JSON that is not an array of texts: " + urls.error()));
    }
  }
  read.required("description", listing.description);
  read.optional("attributes", listing.attributes);
  if (!read.failed()) {
    auto version = read_version(row);
    if (version) {
      summary.version = *version;
    } else {
      read.fail(std::move(version.error()));
    }
  }
  read.optional("sku", listing.sku);
  std::optional<std::int32_t> quantity;
  if (read.optional("quantity", quantity) && quantity) {
    // The column holds the unsigned quantity's bits.
    listing.quantity = static_cast<std::uint32_t>(*quantity);
  }
  std::optional<json::Value> shipping;
  if (read.optional("shipping_info", shipping) && shipping) {
    listing.shipping_info = contract::shipping_info_from_json(std::move(*shipping));
  }
  read.optional("condition_details", listing.condition_details);
  read.optional("seller_notes", listing.seller_notes);
  std::string owner_id;
  read.required("owner_id", owner_id);
  if (read.failed()) return std::unexpected(read.take_error());

  summary.status = *status;
  listing.owner_id = std::move(owner_id);
  const std::string type = row.lenient<std::string>("listing_type").value_or("product");
  listing.listing_type = type == "service"    ? contract::ListingType::Service
                         : type == "property" ? contract::ListingType::Property
                                              : contract::ListingType::Product;
  if (listing.listing_type != contract::ListingType::Product) {
    listing.category.reset();
    listing.condition.reset();
  }

  summary.seller_name = row.lenient<std::string>("display_name");
  if (const auto rating = row.lenient<std::string>("seller_rating")) {
    if (const auto parsed = parse_float_text(*rating)) summary.seller_rating = *parsed;
  }
  summary.seller_verified = row.lenient<std::string>("verified_at").has_value();

  listing.location.latitude = row.lenient<double>("latitude");
  listing.location.longitude = row.lenient<double>("longitude");
  listing.location.geolocation_opt_out = row.lenient<bool>("geolocation_opt_out");

  listing.service_type =
      parse_exactly<contract::ServiceType>(row.lenient<std::string>("service_type"));
  listing.hourly_rate = row.lenient<double>("hourly_rate");
  listing.project_rate = row.lenient<double>("project_rate");
  listing.qualifications = qualifications_from_json(row.lenient<json::Value>("qualifications"));
  listing.service_radius_km = row.lenient<std::int32_t>("service_radius_km");

  listing.property_transaction_type = parse_exactly<contract::PropertyTransactionType>(
      row.lenient<std::string>("property_transaction_type"));
  listing.property_sub_type =
      parse_exactly<contract::PropertySubType>(row.lenient<std::string>("property_sub_type"));
  listing.area_sqm = row.lenient<double>("area_sqm");
  listing.bedrooms = row.lenient<std::int32_t>("bedrooms");
  listing.bathrooms = row.lenient<std::int32_t>("bathrooms");
  listing.year_built = row.lenient<std::int32_t>("year_built");
  listing.lot_size_sqm = row.lenient<double>("lot_size_sqm");
  listing.zoning = row.lenient<std::string>("zoning");
  return summary;
}

}  // namespace repositories
