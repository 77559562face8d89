/*
 * Finds who may approve by walking from the reveal to its negotiation and on to the listing, whose
 * owner the authorization check needs. Each failed step returns its error at once, so the approval
 * is reached only after that check and the events only after the approval. One time text is used
 * for both.
 */
#include "app/approve_contact_reveal.hpp"

#include <optional>
#include <string>
#include <utility>

#include "app/event_payloads.hpp"
#include "app/events.hpp"
#include "app/negotiation_reads.hpp"
#include "services/access_control.hpp"
#include "services/clock.hpp"
#include "services/contact_reveals.hpp"

namespace app {

services::AppResult<contract::ContactRevealResponse> approve_contact_reveal(
    const services::AppState& state, const services::Claims& claims, std::string_view reveal_id) {
  using services::AppError;

  auto reveal = services::contact_reveals::get(*state.contact_reveal_repository, reveal_id);
  if (!reveal) return std::unexpected(AppError(std::move(reveal.error())));
  // The outer result reports a failed read; an empty optional inside a successful one means that
  // no reveal has this id.
  if (!*reveal) {
    return std::unexpected(
        AppError(repositories::RepositoryError::not_found("contact reveal not found")));
  }
  auto negotiation = fetch_negotiation(state, (*reveal)->negotiation_id);
  if (!negotiation) return std::unexpected(std::move(negotiation.error()));
  auto listing = fetch_listing(state, negotiation->listing_id);
  if (!listing) return std::unexpected(std::move(listing.error()));
  if (auto allowed = services::authorize_reveal_approval(claims, listing->listing.owner_id);
      !allowed) {
    return std::unexpected(AppError(std::move(allowed.error())));
  }

  // The approval and the negotiation's contact_revealed are one step, so that no request between
  // them meets one without the other; the events follow it, and a failure in them undoes neither.
  const std::string now = services::utc_now_rfc3339();
  auto approved =
      services::contact_reveals::approve(*state.contact_reveal_repository, reveal_id, now);
  if (!approved) return std::unexpected(AppError(std::move(approved.error())));

  if (auto recorded = record_events(state, claims, kApproveContactRevealEvents, approved->reveal_id,
                                    std::nullopt, response_audit_payload(*approved),
                                    contact_reveal_approved_payload(*approved), now);
      !recorded) {
    return std::unexpected(std::move(recorded.error()));
  }
  // Moving is possible only here, as both event payloads above are built from the approved reveal.
  return std::move(*approved);
}

}  // namespace app
