/*
 * Decides in two passes whether a stored listing meets a search request. The constructor hashes
 * the request's owner id, currency and country code and lowers its city once. Each listing is then
 * tested on its packed fields, where these three texts are present only as hashes, and just a
 * listing that passes has its real texts compared. The filter keeps a reference to the request, so
 * the request must outlive it and stay unchanged: the hashes and the lowered city are not computed
 * again.
 */
#include "repositories/listing_filter.hpp"

#include <functional>
#include <string_view>

#include "text/unicode_lowercase.hpp"

namespace repositories {
namespace {

// Request and listing texts must both be hashed here to be comparable. std::hash promises equal
// results for equal texts only within one run of the program, so these values must not be kept
// beyond it.
std::uint64_t text_hash(std::string_view text) { return std::hash<std::string_view>{}(text); }

std::optional<std::uint64_t> hash_if_given(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return text_hash(*text);
}

// An absent request member sets no condition; a present one needs the listing's member to be
// present and to satisfy `holds`.
template <class R, class L, class Holds>
bool condition(const std::optional<R>& wanted, const std::optional<L>& actual, Holds holds) {
  if (!wanted) return true;
  return actual.has_value() && holds(*actual, *wanted);
}

// The counterpart of condition for members that a listing always has, so there is no absent case
// to fail.
template <class R, class L>
bool equal_if_given(const std::optional<R>& wanted, const L& actual) {
  return !wanted || actual == *wanted;
}

constexpr auto kEqual = [](const auto& actual, const auto& wanted) { return actual == wanted; };
constexpr auto kAtLeast = [](const auto& actual, const auto& wanted) { return actual >= wanted; };
constexpr auto kAtMost = [](const auto& actual, const auto& wanted) { return actual <= wanted; };

}  // namespace

FilterFields FilterFields::of(const contract::ListingSummary& listing) {
  const contract::ListingPayload& payload = listing.listing;
  return {
      .owner_id_hash = text_hash(payload.owner_id),
      .currency_hash = text_hash(payload.price.currency),
      .country_code_hash = text_hash(payload.location.country_code),
      .amount = payload.price.amount,
      .area_sqm = payload.area_sqm,
      .seller_rating = listing.seller_rating,
      .bedrooms = payload.bedrooms,
      .bathrooms = payload.bathrooms,
      .status = listing.status,
      .listing_type = payload.listing_type,
      .category = payload.category,
      .condition = payload.condition,
      .service_type = payload.service_type,
      .property_transaction_type = payload.property_transaction_type,
      .property_sub_type = payload.property_sub_type,
      .seller_verified = listing.seller_verified,
  };
}

ListingFilter::ListingFilter(const contract::SearchRequest& request) : request_(request) {
  owner_id_hash_ = hash_if_given(request_.owner_id);
  if (request_.price) currency_hash_ = hash_if_given(request_.price->currency);
  if (request_.location) {
    country_code_hash_ = hash_if_given(request_.location->country_code);
    // Every city contains the empty text, so an empty city sets no condition.
    if (request_.location->city && !request_.location->city->empty()) {
      lowered_city_ = text::unicode_lowercase(*request_.location->city);
    }
  }
  // The fields hold nothing about the city, so a request that tests only the city depends on this
  // flag to reach texts_match. An optional that holds a value counts as true here even when its
  // hash is 0.
  tests_texts_ = owner_id_hash_ || currency_hash_ || country_code_hash_ || lowered_city_;
}

bool ListingFilter::matches(const contract::ListingSummary& listing) const {
  return matches(listing, FilterFields::of(listing));
}

bool ListingFilter::matches(const contract::ListingSummary& listing,
                            const FilterFields& fields) const {
  return fields_match(fields) && (!tests_texts_ || texts_match(listing));
}

bool ListingFilter::fields_match(const FilterFields& f) const {
  const contract::SearchRequest& r = request_;
  if (!condition(r.category, f.category, kEqual)) return false;
  if (!condition(r.condition, f.condition, kEqual)) return false;
  if (!equal_if_given(r.status, f.status)) return false;
  if (!equal_if_given(r.listing_type, f.listing_type)) return false;
  // Equal texts have equal hashes; texts_match settles the rare equal hashes of unequal texts.
  if (!equal_if_given(currency_hash_, f.currency_hash)) return false;
  if (r.price) {
    // Written as a negated >= so that a NaN amount fails the bound; testing amount < minimum
    // instead would let it through.
    if (r.price->min_amount && !(f.amount >= *r.price->min_amount)) return false;
    if (r.price->max_amount && !(f.amount <= *r.price->max_amount)) return false;
  }
  if (!equal_if_given(country_code_hash_, f.country_code_hash)) return false;
  if (!condition(r.service_type, f.service_type, kEqual)) return false;
  if (!condition(r.property_transaction_type, f.property_transaction_type, kEqual)) {
    return false;
  }
  if (!condition(r.property_sub_type, f.property_sub_type, kEqual)) return false;
  if (!condition(r.min_area_sqm, f.area_sqm, kAtLeast)) return false;
  if (!condition(r.max_area_sqm, f.area_sqm, kAtMost)) return false;
  if (!condition(r.min_bedrooms, f.bedrooms, kAtLeast)) return false;
  if (!condition(r.min_bathrooms, f.bathrooms, kAtLeast)) return false;
  if (!equal_if_given(owner_id_hash_, f.owner_id_hash)) return false;
  if (!condition(r.min_seller_rating, f.seller_rating, kAtLeast)) return false;
  // A request value of false sets no condition, rather than asking for unverified sellers, and a
  // listing without the flag counts as not verified.
  if (r.is_verified_seller_only.value_or(false) && !f.seller_verified.value_or(false)) {
    return false;
  }
  return true;
}

// Repeats the three hashed tests on the real texts, because a hash match alone does not prove
// equality, and adds the city test, which the fields cannot answer.
bool ListingFilter::texts_match(const contract::ListingSummary& listing) const {
  const contract::SearchRequest& r = request_;
  const contract::ListingPayload& payload = listing.listing;
  if (!equal_if_given(r.owner_id, payload.owner_id)) return false;
  if (r.price && !equal_if_given(r.price->currency, payload.price.currency)) return false;
  if (r.location) {
    if (!equal_if_given(r.location->country_code, payload.location.country_code)) return false;
    // The listing's city is lowered anew on every call, so this test comes after the plain
    // comparisons, which may already have rejected the listing.
    if (lowered_city_ &&
        text::unicode_lowercase(payload.location.city).find(*lowered_city_) == std::string::npos) {
      return false;
    }
  }
  return true;
}

}  // namespace repositories
