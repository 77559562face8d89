#pragma once
// The conditions a search request sets on stored listings: every filter member the request
// has must hold; the query, order, paging and near-me members set none.

#include <cstdint>
#include <optional>
#include <string>

#include "contract/enumerations.hpp"
#include "contract/listing_summary.hpp"
#include "contract/search_request.hpp"

namespace repositories {

// The members of a listing that the filter tests, packed small (texts as hashes) so that a
// store can keep them side by side and reject most listings without touching them.
struct FilterFields {
  static FilterFields of(const contract::ListingSummary& listing);

  std::uint64_t owner_id_hash = 0;
  std::uint64_t currency_hash = 0;
  std::uint64_t country_code_hash = 0;
  double amount = 0.0;
  std::optional<double> area_sqm;
  std::optional<double> seller_rating;
  std::optional<std::int32_t> bedrooms;
  std::optional<std::int32_t> bathrooms;
  contract::ListingStatus status{};
  contract::ListingType listing_type{};
  std::optional<contract::Category> category;
  std::optional<contract::Condition> condition;
  std::optional<contract::ServiceType> service_type;
  std::optional<contract::PropertyTransactionType> property_transaction_type;
  std::optional<contract::PropertySubType> property_sub_type;
  std::optional<bool> seller_verified;
};

// Prepared once per search (the request's city is lowered once), then asked per listing.
class ListingFilter {
 public:
  // Reads `request` while it lives and copies none of it: the query text can be megabytes
  // long and is not a condition here.
  explicit ListingFilter(const contract::SearchRequest& request);

  // Texts compare byte for byte, bounds are inclusive, and a member the listing lacks fails
  // the condition on it. The city matches when the listing's lowered city contains the
  // request's lowered city (full Unicode lower-casing on both sides).
  bool matches(const contract::ListingSummary& listing) const;

  // The same answer, given FilterFields::of(listing): the listing itself is read only when
  // the fields pass and the request tests a text.
  bool matches(const contract::ListingSummary& listing, const FilterFields& fields) const;

 private:
  bool fields_match(const FilterFields& fields) const;
  bool texts_match(const contract::ListingSummary& listing) const;

  const contract::SearchRequest& request_;
  std::optional<std::string> lowered_city_;
  std::optional<std::uint64_t> owner_id_hash_;
  std::optional<std::uint64_t> currency_hash_;
  std::optional<std::uint64_t> country_code_hash_;
  bool tests_texts_ = false;
};

}  // namespace repositories
