#include "repositories/listing_filter.hpp"

#include "repositories/unicode_lowercase.hpp"

namespace repositories {
namespace {

// An absent request member sets no condition; a present one needs the listing's member to be
// present and to satisfy `holds`.
template <class R, class L, class Holds>
bool condition(const std::optional<R>& wanted, const std::optional<L>& actual, Holds holds) {
  if (!wanted) return true;
  return actual.has_value() && holds(*actual, *wanted);
}

template <class R, class L>
bool equal_if_given(const std::optional<R>& wanted, const L& actual) {
  return !wanted || actual == *wanted;
}

constexpr auto kEqual = [](const auto& actual, const auto& wanted) { return actual == wanted; };
constexpr auto kAtLeast = [](const auto& actual, const auto& wanted) { return actual >= wanted; };
constexpr auto kAtMost = [](const auto& actual, const auto& wanted) { return actual <= wanted; };

}  // namespace

ListingFilter::ListingFilter(const contract::SearchRequest& request) : request_(request) {
  if (request_.location && request_.location->city) {
    lowered_city_ = unicode_lowercase(*request_.location->city);
  }
}

bool ListingFilter::matches(const contract::ListingSummary& listing) const {
  const contract::SearchRequest& r = request_;
  const contract::ListingPayload& payload = listing.listing;

  if (!condition(r.category, payload.category, kEqual)) return false;
  if (!condition(r.condition, payload.condition, kEqual)) return false;
  if (!equal_if_given(r.status, listing.status)) return false;
  if (!equal_if_given(r.listing_type, payload.listing_type)) return false;
  if (r.price) {
    const double amount = payload.price.amount;
    if (!equal_if_given(r.price->currency, payload.price.currency)) return false;
    if (r.price->min_amount && !(amount >= *r.price->min_amount)) return false;
    if (r.price->max_amount && !(amount <= *r.price->max_amount)) return false;
  }
  if (r.location) {
    if (!equal_if_given(r.location->country_code, payload.location.country_code)) return false;
    if (lowered_city_ && !lowered_city_->empty() &&
        unicode_lowercase(payload.location.city).find(*lowered_city_) == std::string::npos) {
      return false;
    }
  }
  if (!condition(r.service_type, payload.service_type, kEqual)) return false;
  if (!condition(r.property_transaction_type, payload.property_transaction_type, kEqual)) {
    return false;
  }
  if (!condition(r.property_sub_type, payload.property_sub_type, kEqual)) return false;
  if (!condition(r.min_area_sqm, payload.area_sqm, kAtLeast)) return false;
  if (!condition(r.max_area_sqm, payload.area_sqm, kAtMost)) return false;
  if (!condition(r.min_bedrooms, payload.bedrooms, kAtLeast)) return false;
  if (!condition(r.min_bathrooms, payload.bathrooms, kAtLeast)) return false;
  if (!equal_if_given(r.owner_id, payload.owner_id)) return false;
  if (!condition(r.min_seller_rating, listing.seller_rating, kAtLeast)) return false;
  if (r.is_verified_seller_only.value_or(false) && !listing.seller_verified.value_or(false)) {
    return false;
  }
  return true;
}

}  // namespace repositories
