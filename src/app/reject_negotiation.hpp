#pragma once
// Rejecting a negotiation: a participant ends a negotiation that still takes moves. It becomes
// cancelled and the active lease of its listing is released, so the listing can be reserved
// again. Authorized as the offer action. Idempotent under its key; records an audit event and a
// "negotiation.rejected" event.
//
// The caller is authorized before the negotiation's state is tested, so a non-participant is
// refused even on a cancelled negotiation. The state is tested before the idempotency record is
// opened, so a repeat of a successful reject meets the cancelled negotiation as a conflict
// rather than replaying it. A failure after the idempotency record was opened leaves it in
// flight.

#include <string_view>

#include "contract/negotiation_response.hpp"
#include "services/app_state.hpp"
#include "services/claims.hpp"
#include "services/errors.hpp"

namespace app {

// The cancelled negotiation, or on a replay the stored response read back.
[[nodiscard]] services::AppResult<contract::NegotiationResponse> reject_negotiation(
    const services::AppState& state, const services::Claims& claims,
    std::string_view negotiation_id, std::string_view idempotency_key,
    std::string_view request_fingerprint, std::string_view now);

}  // namespace app
