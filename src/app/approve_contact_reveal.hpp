#pragma once
// Approving a contact reveal: the seller who owns the negotiation's listing (or an admin)
// approves a pending reveal, which then carries the seller's phone reference; an audit event
// and a "contact_reveal.approved" event are recorded, and then the negotiation is set to
// contact_revealed whatever its status.
//
// Carries no idempotency key: a repeat is refused by the store, which approves only a pending
// reveal. The call's time is read after the caller is authorized. Nothing is undone when a step
// after the approval fails.

#include <string_view>

#include "contract/contact_reveal_response.hpp"
#include "services/app_state.hpp"
#include "services/claims.hpp"
#include "services/errors.hpp"

namespace app {

// The approved reveal.
[[nodiscard]] services::AppResult<contract::ContactRevealResponse> approve_contact_reveal(
    const services::AppState& state, const services::Claims& claims, std::string_view reveal_id);

}  // namespace app
