#pragma once
// Accepting a negotiation: a participant accepts the latest offer of a negotiation whose listing
// is active and held by an active lease; the negotiation closes with that offer as its final
// amount. Authorized as the offer action. Idempotent under its key; records an audit event and
// a "negotiation.accepted" event. The lease stays active.
//
// The caller is authorized before the negotiation's state is tested, so a non-participant is
// refused even on a closed negotiation. The states are tested before the idempotency record is
// opened, so a repeat of a successful accept meets the closed negotiation as a conflict rather
// than replaying it. A failure after the idempotency record was opened leaves it in flight.

#include <string_view>

#include "contract/negotiation_response.hpp"
#include "services/app_state.hpp"
#include "services/claims.hpp"
#include "services/errors.hpp"

namespace app {

// The closed negotiation, or on a replay the stored response read back.
[[nodiscard]] services::AppResult<contract::NegotiationResponse> accept_negotiation(
    const services::AppState& state, const services::Claims& claims,
    std::string_view negotiation_id, std::string_view idempotency_key,
    std::string_view request_fingerprint, std::string_view now);

}  // namespace app
