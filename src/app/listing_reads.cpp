/*
 * Both reads take the same path: access control decides first, then the search service is called,
 * and an error from either is wrapped as an AppError. A refused caller therefore causes no lookup.
 */
#include "app/listing_reads.hpp"

#include <utility>

#include "services/access_control.hpp"
#include "services/search.hpp"

namespace app {

services::AppResult<std::optional<contract::ListingSummary>> get_listing(
    const services::AppState& state, const services::Claims& claims, std::string_view listing_id) {
  if (auto allowed = services::authorize(claims, services::AuthzOperation::GetListing,
                                         services::AuthzResource::NoOwnership{});
      !allowed) {
    return std::unexpected(services::AppError(std::move(allowed.error())));
  }
  auto listing = services::search::get_listing(*state.search_service, listing_id);
  // Only a failed lookup is an error here. An id with no listing leaves as a successful, empty
  // optional, whereas fetch_listing turns that same case into NotFound.
  if (!listing) return std::unexpected(services::AppError(std::move(listing.error())));
  return std::move(*listing);
}

services::AppResult<contract::SearchResponse> search_listings(
    const services::AppState& state, const services::Claims& claims,
    const contract::SearchRequest& request) {
  if (auto allowed = services::authorize(claims, services::AuthzOperation::SearchListings,
                                         services::AuthzResource::NoOwnership{});
      !allowed) {
    return std::unexpected(services::AppError(std::move(allowed.error())));
  }
  auto found = services::search::search_listings(*state.search_service, request);
  if (!found) return std::unexpected(services::AppError(std::move(found.error())));
  // The move takes the page out of the local result, which would otherwise be copied.
  return std::move(*found);
}

}  // namespace app
