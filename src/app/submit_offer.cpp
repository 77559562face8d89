/*
 * Takes one offer from its checks to the recorded result. The amount, the state and the caller's
 * rights are tested before the idempotency record is opened, so an offer refused by these checks
 * leaves no record behind. After that the repository stores the offer, and the negotiation it
 * returns supplies the audit entry, the event payload and the answer. Every step returns a result,
 * and the first error ends the call.
 */
#include "app/submit_offer.hpp"

#include <optional>
#include <utility>

#include "app/event_payloads.hpp"
#include "app/events.hpp"
#include "app/idempotent_call.hpp"
#include "app/negotiation_reads.hpp"
#include "app/request_audit_writer.hpp"
#include "repositories/negotiation_transitions.hpp"
#include "services/access_control.hpp"
#include "services/idempotency.hpp"

namespace app {

services::AppResult<contract::NegotiationResponse> submit_offer(
    const services::AppState& state, const services::Claims& claims,
    std::string_view negotiation_id, const contract::SubmitOfferRequest& request,
    std::string_view request_fingerprint, std::string_view now) {
  using services::AppError;

  // Needs nothing but the request, so a bad amount is refused before any read.
  if (!repositories::is_valid_offer_amount(request.offer_amount)) {
    return std::unexpected(AppError(repositories::invalid_offer_amount()));
  }

  auto negotiation = fetch_negotiation(state, negotiation_id);
  if (!negotiation) return std::unexpected(std::move(negotiation.error()));
  if (!repositories::takes_moves(negotiation->status)) {
    return std::unexpected(AppError(repositories::RepositoryError::conflict(
        "negotiation cannot accept new offers in current state")));
  }

  auto listing = fetch_listing(state, negotiation->listing_id);
  if (!listing) return std::unexpected(std::move(listing.error()));
  // The participants come from both records, so the listing and the negotiation must have been
  // read by now.
  if (auto allowed = services::authorize(claims, services::AuthzOperation::SubmitOffer,
                                         negotiation_participants(*listing, *negotiation));
      !allowed) {
    return std::unexpected(AppError(std::move(allowed.error())));
  }

  const services::IdempotencyRequest idempotency =
      idempotency_request(claims, request.idempotency_key, request_fingerprint,
                          services::IdempotencyOperation::SubmitOffer);
  // Three outcomes: an error, an empty optional for a first call, or the stored response of an
  // earlier one. Only the empty one goes on to the write, so a replay adds no second offer.
  auto replayed = open_idempotent_call<contract::NegotiationResponse>(*state.idempotency_store,
                                                                      idempotency, now);
  if (!replayed) return std::unexpected(std::move(replayed.error()));
  if (*replayed) return std::move(**replayed);

  // The actor is taken from the claims, not from the request body.
  auto updated = state.negotiation_repository->submit_offer(negotiation_id, request, claims.sub,
                                                            services::actor_label(claims), now);
  if (!updated) return std::unexpected(AppError(std::move(updated.error())));

  RequestAuditWriter audit(request);
  audit.write_response(*updated);
  // The offer is already stored here; an error is passed on and the offer stays.
  if (auto finished = finish_idempotent_call(state, claims, idempotency, request, audit, *updated,
                                             kSubmitOfferEvents, negotiation_id,
                                             offer_submitted_payload(*updated), now);
      !finished) {
    return std::unexpected(std::move(finished.error()));
  }
  return std::move(*updated);
}

}  // namespace app
