#pragma once
// Submitting an offer: a participant of a negotiation that still takes moves proposes a new
// amount, which the negotiation records as a counter-offer. Idempotent under the offer's key;
// records an audit event and a "negotiation.offer_submitted" event.
//
// The negotiation's state is tested before its listing is read and the caller authorized, so a
// negotiation past reserved refuses the offer whoever asks. A failure after the idempotency
// record was opened leaves it in flight.

#include <string_view>

#include "contract/negotiation_response.hpp"
#include "contract/requests.hpp"
#include "services/app_state.hpp"
#include "services/claims.hpp"
#include "services/errors.hpp"

namespace app {

// The negotiation after the offer, or on a replay the stored response read back.
[[nodiscard]] services::AppResult<contract::NegotiationResponse> submit_offer(
    const services::AppState& state, const services::Claims& claims,
    std::string_view negotiation_id, const contract::SubmitOfferRequest& request,
    std::string_view request_fingerprint, std::string_view now);

}  // namespace app
