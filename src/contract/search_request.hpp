/*
 * Declares the search arguments as plain structs and, for each, a json::Record specialization that
 * ties JSON keys to struct members. The two price and location filters are records of their own,
 * nested in the request as optional members, so its schema refers to them by "$ref". The structs
 * enforce no rule between members; whatever combination was read is what the request holds.
 */
#pragma once
// One listing search: an optional free-text query, optional filters, the order of the results
// and the paging position. Every member may be left out; `sort_by` then holds relevance.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "contract/enumerations.hpp"
#include "json/record.hpp"

namespace contract {

// Either bound may stand alone, and an amount may come without a currency.
struct SearchPriceFilter {
  std::optional<std::string> currency;
  std::optional<double> min_amount;
  std::optional<double> max_amount;

  // Absent equals only absent: a filter with min_amount 0 differs from one without min_amount.
  friend bool operator==(const SearchPriceFilter&, const SearchPriceFilter&) = default;
};

struct SearchLocationFilter {
  std::optional<std::string> country_code;
  std::optional<std::string> city;

  friend bool operator==(const SearchLocationFilter&, const SearchLocationFilter&) = default;
};

struct SearchRequest {
  std::optional<std::string> query;
  std::optional<Category> category;
  std::optional<Condition> condition;
  // An absent filter and a present one whose members are all absent compare unequal.
  std::optional<SearchPriceFilter> price;
  std::optional<SearchLocationFilter> location;
  std::optional<ListingStatus> status;
  std::optional<double> min_seller_rating;
  // Has three states: absent, false and true. Testing the optional itself tells only whether a
  // value was given.
  std::optional<bool> is_verified_seller_only;
  std::optional<ListingType> listing_type;
  std::optional<ServiceType> service_type;
  std::optional<PropertyTransactionType> property_transaction_type;
  std::optional<PropertySubType> property_sub_type;
  // The published schema gives this format int32 and no minimum, so it does not rule out negative
  // numbers.
  std::optional<std::int32_t> min_bedrooms;
  std::optional<std::int32_t> min_bathrooms;
  std::optional<double> min_area_sqm;
  std::optional<double> max_area_sqm;
  // This initializer is also where the schema generator finds the default, since it reads the
  // member from a value-initialized request; changing it changes both.
  SearchSort sort_by = SearchSort::Relevance;
  // Unsigned, so the published schema carries a minimum of 0.0; no upper bound is stated here.
  std::optional<std::uint32_t> limit;
  // Takes the next_cursor of the previous SearchResponse; absent for the first page.
  std::optional<std::string> cursor;
  std::optional<bool> is_near_me;
  // Latitude, longitude and radius are independently optional, so code that uses one must check
  // the others.
  std::optional<double> user_latitude;
  std::optional<double> user_longitude;
  std::optional<double> radius_km;
  std::optional<std::string> owner_id;

  friend bool operator==(const SearchRequest&, const SearchRequest&) = default;
};

}  // namespace contract

namespace json {

template <>
struct Record<contract::SearchPriceFilter> {
  using F = contract::SearchPriceFilter;
  // Serves as the key under "definitions", giving "#/definitions/SearchPriceFilter" unless another
  // type in the document already holds that name.
  static constexpr std::string_view name = "SearchPriceFilter";
  static constexpr auto members = std::tuple{
      optional("currency", &F::currency),
      optional("min_amount", &F::min_amount),
      optional("max_amount", &F::max_amount),
  };
};

template <>
struct Record<contract::SearchLocationFilter> {
  using F = contract::SearchLocationFilter;
  static constexpr std::string_view name = "SearchLocationFilter";
  static constexpr auto members = std::tuple{
      optional("country_code", &F::country_code),
      optional("city", &F::city),
  };
};

// `sort_by` has a default rather than being optional, so it refuses null.
template <>
struct Record<contract::SearchRequest> {
  using S = contract::SearchRequest;
  // Becomes the "title" of the published document when this record is its root.
  static constexpr std::string_view name = "SearchRequest";
  // A new struct member needs an entry here as well: the schema visits this tuple, not the struct.
  // Equality, by contrast, covers each struct member whether listed or not.
  static constexpr auto members = std::tuple{
      optional("query", &S::query),
      optional("category", &S::category),
      optional("condition", &S::condition),
      optional("price", &S::price),
      optional("location", &S::location),
      optional("status", &S::status),
      optional("min_seller_rating", &S::min_seller_rating),
      optional("is_verified_seller_only", &S::is_verified_seller_only),
      optional("listing_type", &S::listing_type),
      optional("service_type", &S::service_type),
      optional("property_transaction_type", &S::property_transaction_type),
      optional("property_sub_type", &S::property_sub_type),
      optional("min_bedrooms", &S::min_bedrooms),
      optional("min_bathrooms", &S::min_bathrooms),
      optional("min_area_sqm", &S::min_area_sqm),
      optional("max_area_sqm", &S::max_area_sqm),
      with_default("sort_by", &S::sort_by),
      optional("limit", &S::limit),
      optional("cursor", &S::cursor),
      optional("is_near_me", &S::is_near_me),
      optional("user_latitude", &S::user_latitude),
      optional("user_longitude", &S::user_longitude),
      optional("radius_km", &S::radius_km),
      optional("owner_id", &S::owner_id),
  };
};

}  // namespace json
