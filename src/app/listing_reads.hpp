#pragma once
// The two listing reads: one listing by id, and one page of a listing search. Each authorizes
// the caller for its action (no ownership is tested) and then reads once; nothing is written.

#include <optional>
#include <string_view>

#include "contract/listing_summary.hpp"
#include "contract/search_request.hpp"
#include "contract/search_response.hpp"
#include "services/app_state.hpp"
#include "services/claims.hpp"
#include "services/errors.hpp"

namespace app {

// The listing stored under exactly this id, whatever its status; none when there is none.
[[nodiscard]] services::AppResult<std::optional<contract::ListingSummary>> get_listing(
    const services::AppState& state, const services::Claims& claims, std::string_view listing_id);

// The request is passed on as decoded; defaults and page-size caps are the store's.
[[nodiscard]] services::AppResult<contract::SearchResponse> search_listings(
    const services::AppState& state, const services::Claims& claims,
    const contract::SearchRequest& request);

}  // namespace app
