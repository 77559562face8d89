#pragma once
// Opening a negotiation: a buyer agent's first offer on an active listing. The call is made
// idempotent under its key, reserves the listing with a lease held by the buyer agent, stores
// the negotiation "neg_<listing id>" in status reserved with its first offer, completes the
// idempotency record, and records an audit event and a "negotiation.opened" event.
//
// A listing carries at most one negotiation, since the negotiation's id is made from the
// listing's. Unlike the other keyed operations, a failure of the offer, listing, lease or
// negotiation step marks the idempotency record failed with {"error": text}, so a repeat under
// the key fails reading that payload back; a failure after the lease was taken cancels it.
// So does the call's deadline, when it ends the call while the negotiation is being stored:
// the back end's lease releaser cancels the lease after the call, unless the negotiation was
// stored after all, and the key stays in flight. A cancel that the deadline cuts short is left
// to the releaser too, so the call is never answered late for it.

#include <string_view>

#include "contract/negotiation_response.hpp"
#include "contract/requests.hpp"
#include "services/app_state.hpp"
#include "services/claims.hpp"
#include "services/errors.hpp"

namespace app {

// The opened negotiation (the operation's own record, not the store's copy), or on a replay the
// stored response read back. `now` is the call's time text; every time the call stores is it.
[[nodiscard]] services::AppResult<contract::NegotiationResponse> open_negotiation(
    const services::AppState& state, const services::Claims& claims,
    const contract::OpenNegotiationRequest& request, std::string_view request_fingerprint,
    std::string_view now);

}  // namespace app
