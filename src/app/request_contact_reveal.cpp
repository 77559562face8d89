#include "app/request_contact_reveal.hpp"

#include <optional>
#include <utility>

#include "app/event_payloads.hpp"
#include "app/events.hpp"
#include "app/idempotent_call.hpp"
#include "app/negotiation_reads.hpp"
#include "app/request_audit_writer.hpp"
#include "services/access_control.hpp"
#include "services/contact_reveals.hpp"
#include "services/idempotency.hpp"
#include "services/reservations.hpp"

namespace app {

services::AppResult<contract::ContactRevealResponse> request_contact_reveal(
    const services::AppState& state, const services::Claims& claims,
    std::string_view negotiation_id, const contract::ContactRevealRequest& request,
    std::string_view request_fingerprint, std::string_view now) {
  using services::AppError;

  auto negotiation = fetch_negotiation(state, negotiation_id);
  if (!negotiation) return std::unexpected(std::move(negotiation.error()));
  auto listing = fetch_listing(state, negotiation->listing_id);
  if (!listing) return std::unexpected(std::move(listing.error()));
  if (auto allowed = services::authorize_reveal_request(claims, listing->listing.owner_id,
                                                        negotiation->buyer_agent_id);
      !allowed) {
    return std::unexpected(AppError(std::move(allowed.error())));
  }
  auto lease = services::reservations::get_active_lease(*state.reservation_repository,
                                                        negotiation->listing_id);
  if (!lease) return std::unexpected(AppError(std::move(lease.error())));
  // A reject cancels the negotiation before it releases the lease, so a lease seen beside a
  // cancelled negotiation is on its way out (or another call's), and holds nothing for it.
  if (!*lease || negotiation->status == contract::NegotiationStatus::Cancelled) {
    return std::unexpected(AppError(
        repositories::RepositoryError::conflict("reservation required before contact reveal")));
  }

  const services::IdempotencyRequest idempotency =
      idempotency_request(claims, request.idempotency_key, request_fingerprint,
                          services::IdempotencyOperation::RequestContactReveal);
  auto replayed = open_idempotent_call<contract::ContactRevealResponse>(*state.idempotency_store,
                                                                        idempotency, now);
  if (!replayed) return std::unexpected(std::move(replayed.error()));
  if (*replayed) return std::move(**replayed);

  // The reveal and the status change are one step, taken only while no move or other status
  // change has come since the checks above: a reject that released the lease meanwhile makes the
  // call fail before it leaves a reveal or an event, and an approval is seen with its status. The
  // reveal names the negotiation's buyer agent, whoever asks.
  auto reveal = services::contact_reveals::request(
      *state.contact_reveal_repository, negotiation_id,
      {.status = negotiation->status, .version = negotiation->version}, negotiation->buyer_agent_id,
      request.idempotency_key, now);
  if (!reveal) return std::unexpected(AppError(std::move(reveal.error())));

  RequestAuditWriter audit(request);
  audit.write_response(*reveal);
  if (auto finished = finish_idempotent_call(state, claims, idempotency, request, audit, *reveal,
                                             kRequestContactRevealEvents, reveal->reveal_id,
                                             contact_reveal_requested_payload(*reveal), now);
      !finished) {
    return std::unexpected(std::move(finished.error()));
  }
  return std::move(*reveal);
}

}  // namespace app
