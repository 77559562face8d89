#include "app/reject_negotiation.hpp"

#include <optional>
#include <utility>

#include "app/event_payloads.hpp"
#include "app/events.hpp"
#include "app/idempotent_call.hpp"
#include "app/negotiation_reads.hpp"
#include "repositories/negotiation_transitions.hpp"
#include "services/access_control.hpp"
#include "services/idempotency.hpp"
#include "services/reservations.hpp"

namespace app {

services::AppResult<contract::NegotiationResponse> reject_negotiation(
    const services::AppState& state, const services::Claims& claims,
    std::string_view negotiation_id, std::string_view idempotency_key,
    std::string_view request_fingerprint, std::string_view now) {
  using services::AppError;

  auto found = fetch_negotiation_for_participant(state, claims, negotiation_id,
                                                 services::AuthzOperation::SubmitOffer);
  if (!found) return std::unexpected(std::move(found.error()));
  const contract::NegotiationResponse& negotiation = found->negotiation;
  if (!repositories::takes_moves(negotiation.status)) {
    return std::unexpected(AppError(repositories::RepositoryError::conflict(
        "negotiation cannot be rejected in current state")));
  }

  const services::IdempotencyRequest idempotency =
      idempotency_request(claims, idempotency_key, request_fingerprint,
                          services::IdempotencyOperation::RejectNegotiation);
  auto replayed = open_idempotent_call<contract::NegotiationResponse>(*state.idempotency_store,
                                                                      idempotency, now);
  if (!replayed) return std::unexpected(std::move(replayed.error()));
  if (*replayed) return std::move(**replayed);

  auto rejected = state.negotiation_repository->reject(negotiation_id, idempotency_key, claims.sub,
                                                       services::actor_label(claims), now);
  if (!rejected) return std::unexpected(AppError(std::move(rejected.error())));

  // Whichever lease is active on the listing is released, found by the listing alone.
  auto lease =
      services::reservations::get_active_lease(*state.reservation_repository, rejected->listing_id);
  if (!lease) return std::unexpected(AppError(std::move(lease.error())));
  if (*lease) {
    if (auto cancelled = services::reservations::cancel_lease(*state.reservation_repository,
                                                              (*lease)->lease_id, now);
        !cancelled) {
      return std::unexpected(AppError(std::move(cancelled.error())));
    }
  }

  if (auto finished = finish_idempotent_call(
          state, claims, idempotency, *rejected,
          {kRejectNegotiationEvents, negotiation_id, response_audit_payload(*rejected),
           negotiation_rejected_payload(*rejected)},
          now);
      !finished) {
    return std::unexpected(std::move(finished.error()));
  }
  return std::move(*rejected);
}

}  // namespace app
