#pragma once
// Requesting the seller's contact: a participant of a negotiation whose listing is held by an
// active lease asks for it. The negotiation is set to contact_requested (the version kept), but
// only while no move or other status change has come since the call read it; then the
// negotiation's contact reveal is created (pending, for the negotiation's buyer agent) or the one
// it has is returned as it is; the idempotency record is completed, and an audit event and a
// "contact_reveal.requested" event are recorded.
//
// Apart from cancelled (a reject releases the lease), the negotiation's own status is not tested:
// any negotiation whose listing has an active lease may ask. A negotiation that changed under the
// call fails it as a conflict before any reveal or event is written. A failure after the
// idempotency record was opened and before it was completed leaves it in flight; after completion
// nothing is undone.

#include <string_view>

#include "contract/contact_reveal_response.hpp"
#include "contract/requests.hpp"
#include "services/app_state.hpp"
#include "services/claims.hpp"
#include "services/errors.hpp"

namespace app {

// The negotiation's reveal as the store returned it, or on a replay the stored response.
[[nodiscard]] services::AppResult<contract::ContactRevealResponse> request_contact_reveal(
    const services::AppState& state, const services::Claims& claims,
    std::string_view negotiation_id, const contract::ContactRevealRequest& request,
    std::string_view request_fingerprint, std::string_view now);

}  // namespace app
