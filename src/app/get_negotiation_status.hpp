#pragma once
// A negotiation's current state for one of its participants: the stored record with its lease
// and contact reveal filled in from their stores at the moment of the call. Reads only.
//
// The negotiation and its listing must exist before the caller is authorized, so a caller who
// may not see the negotiation still learns that one is missing.

#include <string_view>

#include "contract/negotiation_response.hpp"
#include "services/app_state.hpp"
#include "services/claims.hpp"
#include "services/errors.hpp"

namespace app {

// The stored negotiation, except `reservation_lease_id` (the listing's active lease now, or
// none) and `reveal_id` (the negotiation's reveal in any state, or none).
[[nodiscard]] services::AppResult<contract::NegotiationResponse> get_negotiation_status(
    const services::AppState& state, const services::Claims& claims,
    std::string_view negotiation_id);

}  // namespace app
