#pragma once
// Listings for the listing store and search tests.

#include <string>
#include <string_view>

#include "contract/listing_payload.hpp"
#include "contract/listing_summary.hpp"
#include "contract/requests.hpp"

namespace repositories::test_support {

// A used EUR 100 laptop in Berlin, Germany.
inline contract::ListingPayload listing_payload(std::string_view owner_id, std::string_view title) {
  contract::ListingPayload payload;
  payload.schema_version = "1.0";
  payload.owner_id = owner_id;
  payload.listing_type = contract::ListingType::Product;
  payload.category = contract::Category::Laptop;
  payload.title = title;
  payload.condition = contract::Condition::Used;
  payload.price = {.currency = "EUR", .amount = 100.0};
  payload.location.country_code = "DE";
  payload.location.country_name = "Germany";
  payload.location.city = "Berlin";
  payload.description = "Works well";
  return payload;
}

inline contract::CreateListingRequest create_request(std::string_view owner_id,
                                                     std::string_view title) {
  return {.idempotency_key = "key-" + std::string(title),
          .listing = listing_payload(owner_id, title)};
}

// An active listing at version 1 with no seller information, as a store would hold it.
inline contract::ListingSummary listing_summary(std::string_view listing_id,
                                                contract::ListingPayload payload) {
  contract::ListingSummary summary;
  summary.listing_id = listing_id;
  summary.status = contract::ListingStatus::Active;
  summary.version = 1;
  summary.listing = std::move(payload);
  return summary;
}

}  // namespace repositories::test_support
