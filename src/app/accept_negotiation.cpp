/*
 * Closes a negotiation by way of a chain of gates, each returning its error at once. The reads and
 * state tests come first, then the idempotent call is opened, then the repository performs the
 * accept, and last the idempotent call is finished with the response and its event payloads. The
 * opening, the accept and the finish share one key and one `now`, both given by the caller.
 */
#include "app/accept_negotiation.hpp"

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

services::AppResult<contract::NegotiationResponse> accept_negotiation(
    const services::AppState& state, const services::Claims& claims,
    std::string_view negotiation_id, std::string_view idempotency_key,
    std::string_view request_fingerprint, std::string_view now) {
  using repositories::RepositoryError;
  using services::AppError;

  auto found = fetch_negotiation_for_participant(state, claims, negotiation_id,
                                                 services::AuthzOperation::SubmitOffer);
  if (!found) return std::unexpected(std::move(found.error()));
  // These names refer into found, which therefore has to stay in place and unmoved until the end.
  const auto& [negotiation, listing] = *found;

  if (!repositories::takes_moves(negotiation.status)) {
    return std::unexpected(
        AppError(RepositoryError::conflict("negotiation cannot be accepted in current state")));
  }
  if (listing.status != contract::ListingStatus::Active) {
    return std::unexpected(AppError(RepositoryError::conflict("listing is not active")));
  }
  // Any active lease of the listing will do; it is not compared with the negotiation.
  auto lease = services::reservations::get_active_lease(*state.reservation_repository,
                                                        negotiation.listing_id);
  if (!lease) return std::unexpected(AppError(std::move(lease.error())));
  // The result has two layers: an error means the lookup failed, while an empty value means it
  // worked and found no lease, which is a conflict.
  if (!*lease) {
    return std::unexpected(
        AppError(RepositoryError::conflict("reservation required before accept")));
  }

  const services::IdempotencyRequest idempotency =
      idempotency_request(claims, idempotency_key, request_fingerprint,
                          services::IdempotencyOperation::AcceptNegotiation);
  auto replayed = open_idempotent_call<contract::NegotiationResponse>(*state.idempotency_store,
                                                                      idempotency, now);
  if (!replayed) return std::unexpected(std::move(replayed.error()));
  // A value here is an earlier call's response, returned before anything is written again; an
  // empty one means this call goes on to do the work.
  if (*replayed) return std::move(**replayed);

  auto accepted = state.negotiation_repository->accept(negotiation_id, idempotency_key, claims.sub,
                                                       services::actor_label(claims), now);
  // The repository can still refuse, although the tests above passed on what was read earlier.
  if (!accepted) return std::unexpected(AppError(std::move(accepted.error())));

  if (auto finished = finish_idempotent_call(
          state, claims, idempotency, *accepted,
          {kAcceptNegotiationEvents, negotiation_id, response_audit_payload(*accepted),
           negotiation_accepted_payload(*accepted)},
          now);
      !finished) {
    return std::unexpected(std::move(finished.error()));
  }
  // The move comes last because the finishing step reads the response and builds both payloads
  // from it.
  return std::move(*accepted);
}

}  // namespace app
