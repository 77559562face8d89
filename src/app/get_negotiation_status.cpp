/*
 * Loads the negotiation with the participant check, then overwrites its lease and reveal ids with
 * what their stores hold now. A failed lookup fails the whole call, so no partly filled answer is
 * returned.
 */
#include "app/get_negotiation_status.hpp"

#include <optional>
#include <utility>

#include "app/negotiation_reads.hpp"
#include "services/access_control.hpp"
#include "services/contact_reveals.hpp"
#include "services/reservations.hpp"

namespace app {

services::AppResult<contract::NegotiationResponse> get_negotiation_status(
    const services::AppState& state, const services::Claims& claims,
    std::string_view negotiation_id) {
  using services::AppError;

  auto found = fetch_negotiation_for_participant(state, claims, negotiation_id,
                                                 services::AuthzOperation::GetNegotiationStatus);
  if (!found) return std::unexpected(std::move(found.error()));
  contract::NegotiationResponse& negotiation = found->negotiation;

  auto lease = services::reservations::get_active_lease(*state.reservation_repository,
                                                        negotiation.listing_id);
  if (!lease) return std::unexpected(AppError(std::move(lease.error())));
  // Assigned in both cases, so a lease id kept in the stored record does not survive once the
  // listing has no active lease.
  negotiation.reservation_lease_id =
      *lease ? std::optional(std::move((*lease)->lease_id)) : std::nullopt;

  auto reveal = services::contact_reveals::get_by_negotiation(*state.contact_reveal_repository,
                                                              negotiation_id);
  if (!reveal) return std::unexpected(AppError(std::move(reveal.error())));
  negotiation.reveal_id = *reveal ? std::optional(std::move((*reveal)->reveal_id)) : std::nullopt;

  // The name is a reference into the fetched result, so without the explicit move the return would
  // copy.
  return std::move(negotiation);
}

}  // namespace app
