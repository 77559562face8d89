/*
 * Loads a negotiation and its listing and checks the caller against both. The two fetch functions
 * flatten a result holding an optional into a plain result, so callers handle absence as one more
 * error. The participant read chains them, since the negotiation supplies the listing's id and the
 * two records together supply the sides to authorize.
 */
#include "app/negotiation_reads.hpp"

#include <utility>

#include "repositories/negotiation_transitions.hpp"
#include "services/search.hpp"

namespace app {

services::AppResult<contract::NegotiationResponse> fetch_negotiation(
    const services::AppState& state, std::string_view negotiation_id) {
  auto found = state.negotiation_repository->get(negotiation_id);
  if (!found) return std::unexpected(services::AppError(std::move(found.error())));
  // The outer test caught a failed read; this one catches a read that succeeded but found nothing.
  if (!*found) {
    return std::unexpected(services::AppError(repositories::negotiation_not_found()));
  }
  return std::move(**found);
}

services::AppResult<contract::ListingSummary> fetch_listing(const services::AppState& state,
                                                            std::string_view listing_id) {
  auto found = services::search::get_listing(*state.search_service, listing_id);
  if (!found) return std::unexpected(services::AppError(std::move(found.error())));
  if (!*found) {
    return std::unexpected(
        services::AppError(repositories::RepositoryError::not_found("listing not found")));
  }
  return std::move(**found);
}

services::AuthzResource::NegotiationParticipants negotiation_participants(
    const contract::ListingSummary& listing, const contract::NegotiationResponse& negotiation) {
  return {.seller_account_id = listing.listing.owner_id,
          .buyer_agent_id = negotiation.buyer_agent_id};
}

services::AppResult<NegotiationWithListing> fetch_negotiation_for_participant(
    const services::AppState& state, const services::Claims& claims,
    std::string_view negotiation_id, services::AuthzOperation operation) {
  auto negotiation = fetch_negotiation(state, negotiation_id);
  // The error is already an AppError, so it passes through unwrapped, unlike the access control
  // error below.
  if (!negotiation) return std::unexpected(std::move(negotiation.error()));
  auto listing = fetch_listing(state, negotiation->listing_id);
  if (!listing) return std::unexpected(std::move(listing.error()));
  // Authorization has to follow both reads: the seller side comes from the listing, the buyer side
  // from the negotiation.
  if (auto allowed =
          services::authorize(claims, operation, negotiation_participants(*listing, *negotiation));
      !allowed) {
    return std::unexpected(services::AppError(std::move(allowed.error())));
  }
  // Moving is left until here because the participants were built from both records.
  return NegotiationWithListing{std::move(*negotiation), std::move(*listing)};
}

}  // namespace app
