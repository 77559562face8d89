#pragma once
// Listings for the listing store and search tests, made from the laptop listing.

#include <string>
#include <string_view>

#include "contract/listing_payload.hpp"
#include "contract/listing_summary.hpp"
#include "contract/requests.hpp"
#include "support/laptop_listing.hpp"

namespace repositories::test_support {

inline contract::CreateListingRequest create_request(std::string_view owner_id,
                                                     std::string_view title) {
  return {.idempotency_key = "key-" + std::string(title),
          .listing = ::test_support::laptop_payload(owner_id, title)};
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
