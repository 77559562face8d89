/*
 * Forwards listing reads to the repository and translates its error type into the service's.
 */
#include "services/search.hpp"

#include <utility>

namespace services::search {

ServiceResult<std::optional<contract::ListingSummary>> get_listing(
    repositories::ListingRepository& listings, std::string_view listing_id) {
  auto listing = listings.get(listing_id);
  if (!listing) return std::unexpected(ServiceError::storage(std::move(listing.error())));
  // The value is moved out because the repository's result carries another error type; a missing
  // listing is a success with an empty optional.
  return std::move(*listing);
}

ServiceResult<contract::SearchResponse> search_listings(repositories::ListingRepository& listings,
                                                        const contract::SearchRequest& request) {
  auto found = listings.search(request);
  if (!found) return std::unexpected(ServiceError::storage(std::move(found.error())));
  return std::move(*found);
}

}  // namespace services::search
