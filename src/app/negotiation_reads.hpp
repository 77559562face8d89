#pragma once
// The reads that start every operation on an existing negotiation: the negotiation, then the
// listing it is about, a missing one refused as NotFound; the two sides of the negotiation that
// the ownership test of access control accepts; and the three together.

#include <string_view>

#include "contract/listing_summary.hpp"
#include "contract/negotiation_response.hpp"
#include "services/access_control.hpp"
#include "services/app_state.hpp"
#include "services/claims.hpp"
#include "services/errors.hpp"

namespace app {

// A copy of the stored negotiation; NotFound "negotiation not found".
[[nodiscard]] services::AppResult<contract::NegotiationResponse> fetch_negotiation(
    const services::AppState& state, std::string_view negotiation_id);

// A copy of the stored listing, whatever its status; NotFound "listing not found".
[[nodiscard]] services::AppResult<contract::ListingSummary> fetch_listing(
    const services::AppState& state, std::string_view listing_id);

// The listing's owner as the seller side and the negotiation's buyer agent as the buyer side.
services::AuthzResource::NegotiationParticipants negotiation_participants(
    const contract::ListingSummary& listing, const contract::NegotiationResponse& negotiation);

struct NegotiationWithListing {
  contract::NegotiationResponse negotiation;
  contract::ListingSummary listing;
};

// The negotiation and its listing, once access control allows the caller `operation` as one of
// the negotiation's two sides: NotFound first, then the refusal of access control.
[[nodiscard]] services::AppResult<NegotiationWithListing> fetch_negotiation_for_participant(
    const services::AppState& state, const services::Claims& claims,
    std::string_view negotiation_id, services::AuthzOperation operation);

}  // namespace app
