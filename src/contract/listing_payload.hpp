#pragma once
// The content of one listing as the API carries it: owner, kind, title, price, location,
// pictures and description, free-form attributes, and the members of products, services and
// properties. Reading checks only presence and JSON kinds; listing validation checks the rest.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "contract/enumerations.hpp"
#include "contract/listing_location.hpp"
#include "contract/price.hpp"
#include "contract/shipping_info.hpp"
#include "json/record.hpp"
#include "json/value.hpp"

namespace contract {

struct ListingPayload {
  std::string schema_version;
  std::string owner_id;
  ListingType listing_type{};
  std::optional<Category> category;
  std::string title;
  std::optional<Condition> condition;
  Price price;
  ListingLocation location;
  std::vector<std::string> picture_urls;
  std::string description;
  std::optional<json::Value> attributes;
  std::optional<std::string> sku;
  std::optional<std::uint32_t> quantity;
  std::optional<ShippingInfo> shipping_info;
  std::optional<std::string> condition_details;
  std::optional<std::string> seller_notes;
  std::optional<ServiceType> service_type;
  std::optional<double> hourly_rate;
  std::optional<double> project_rate;
  std::optional<std::vector<std::string>> qualifications;
  std::optional<std::int32_t> service_radius_km;
  std::optional<PropertyTransactionType> property_transaction_type;
  std::optional<PropertySubType> property_sub_type;
  std::optional<double> area_sqm;
  std::optional<std::int32_t> bedrooms;
  std::optional<std::int32_t> bathrooms;
  std::optional<std::int32_t> year_built;
  std::optional<double> lot_size_sqm;
  std::optional<std::string> zoning;

  friend bool operator==(const ListingPayload&, const ListingPayload&) = default;
};

// Appends the member "listing" (with its separator) to the compact object being written.
void write_listing_field(json::CompactObjectWriter& writer, const ListingPayload& listing);

}  // namespace contract

namespace json {

// `quantity` is the one optional member written as null when absent; `picture_urls` is
// left out when empty.
template <>
struct Record<contract::ListingPayload> {
  using P = contract::ListingPayload;
  static constexpr std::string_view name = "ListingPayload";
  static constexpr auto members = std::tuple{
      required("schema_version", &P::schema_version),
      required("owner_id", &P::owner_id),
      required("listing_type", &P::listing_type),
      optional("category", &P::category),
      required("title", &P::title),
      optional("condition", &P::condition),
      required("price", &P::price),
      required("location", &P::location),
      omitted_when_empty(with_default("picture_urls", &P::picture_urls)),
      required("description", &P::description),
      optional("attributes", &P::attributes),
      optional("sku", &P::sku),
      null_when_absent(optional("quantity", &P::quantity)),
      optional("shipping_info", &P::shipping_info),
      optional("condition_details", &P::condition_details),
      optional("seller_notes", &P::seller_notes),
      optional("service_type", &P::service_type),
      optional("hourly_rate", &P::hourly_rate),
      optional("project_rate", &P::project_rate),
      optional("qualifications", &P::qualifications),
      optional("service_radius_km", &P::service_radius_km),
      optional("property_transaction_type", &P::property_transaction_type),
      optional("property_sub_type", &P::property_sub_type),
      optional("area_sqm", &P::area_sqm),
      optional("bedrooms", &P::bedrooms),
      optional("bathrooms", &P::bathrooms),
      optional("year_built", &P::year_built),
      optional("lot_size_sqm", &P::lot_size_sqm),
      optional("zoning", &P::zoning),
  };
};

}  // namespace json
