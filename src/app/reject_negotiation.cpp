#include "app/reject_negotiation.hpp"

#include <optional>
#include <string>
#include <utility>

#include "app/event_payloads.hpp"
#include "app/events.hpp"
#include "app/idempotent_call.hpp"
#include "app/negotiation_reads.hpp"
#include "deadline/deadline.hpp"
#include "repositories/negotiation_transitions.hpp"
#include "services/access_control.hpp"
#include "services/idempotency.hpp"
#include "services/reservations.hpp"

namespace app {
namespace {

// Whichever lease is active on the listing is released, found by the listing alone.
[[nodiscard]] repositories::RepositoryResult<void> release_listing(const services::AppState& state,
                                                                   std::string_view listing_id,
                                                                   std::string_view now) {
  auto lease = services::reservations::get_active_lease(*state.reservation_repository, listing_id);
  if (!lease) return std::unexpected(std::move(lease.error()));
  if (!*lease) return {};
  auto cancelled =
      services::reservations::cancel_lease(*state.reservation_repository, (*lease)->lease_id, now);
  if (!cancelled) return std::unexpected(std::move(cancelled.error()));
  return {};
}

}  // namespace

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

  // The negotiation's change and its lease's cancel are two writes; a call that ends between
  // them (at its deadline, or failing) hands the cancel to the releaser, so that a cancelled
  // negotiation never keeps its listing reserved. One cut short while the change itself was on
  // its way may have committed it: the releaser cancels the lease only if it did.
  const auto leave_lease_to_releaser = [&] {
    state.lease_releaser->release(repositories::RejectedListing{
        negotiation.listing_id, std::string(negotiation_id), std::string(now)});
  };
  auto rejected = [&]() -> services::AppResult<contract::NegotiationResponse> {
    try {
      auto changed = state.negotiation_repository->reject(
          negotiation_id, idempotency_key, claims.sub, services::actor_label(claims), now);
      if (!changed) {
        // A storage failure may have come after the change committed (the connection lost
        // while the commit's answer was on its way): only the releaser can tell.
        if (changed.error().kind == repositories::RepositoryErrorKind::Storage) {
          leave_lease_to_releaser();
        }
        return std::unexpected(AppError(std::move(changed.error())));
      }
      if (auto released = release_listing(state, changed->listing_id, now); !released) {
        leave_lease_to_releaser();
        return std::unexpected(AppError(std::move(released.error())));
      }
      return std::move(*changed);
    } catch (const deadline::Reached&) {
      leave_lease_to_releaser();
      throw;
    }
  }();
  if (!rejected) return std::unexpected(std::move(rejected.error()));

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
