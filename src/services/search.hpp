#pragma once
// The listing search service: one listing by id and listing searches, over the listing
// repository. A storage failure comes back as ServiceError::storage holding it unchanged.

#include <optional>
#include <string_view>

#include "contract/listing_summary.hpp"
#include "contract/search_request.hpp"
#include "contract/search_response.hpp"
#include "repositories/listing_repository.hpp"
#include "services/errors.hpp"

namespace services::search {

// The listing with this id; none when there is none.
[[nodiscard]] ServiceResult<std::optional<contract::ListingSummary>> get_listing(
    repositories::ListingRepository& listings, std::string_view listing_id);

[[nodiscard]] ServiceResult<contract::SearchResponse> search_listings(
    repositories::ListingRepository& listings, const contract::SearchRequest& request);

}  // namespace services::search
