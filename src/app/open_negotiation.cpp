#include "app/open_negotiation.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "app/event_payloads.hpp"
#include "app/events.hpp"
#include "app/idempotent_call.hpp"
#include "app/replay.hpp"
#include "deadline/deadline.hpp"
#include "json/record.hpp"
#include "repositories/negotiation_transitions.hpp"
#include "services/access_control.hpp"
#include "services/idempotency.hpp"
#include "services/reservations.hpp"
#include "services/search.hpp"

namespace app {
namespace {

using contract::NegotiationResponse;
using contract::NegotiationStatus;
using repositories::RepositoryError;
using services::AppError;
using services::AppResult;

constexpr std::int64_t kLeaseTtlSeconds = 3600;

// Nothing would ever free a listing whose lease outlives a failed open (leases do not expire).
// The lease is cancelled within the call's time; when that fails, or the time runs out first,
// the releaser frees the listing after the call, so that the answer does not wait for it.
void leave_lease_to_releaser(const services::AppState& state,
                             const repositories::ReservationLease& lease,
                             std::string_view negotiation_id, std::string_view now) {
  state.lease_releaser->release(
      repositories::AbandonedLease{lease.lease_id, std::string(negotiation_id), std::string(now)});
}

void release_lease(const services::AppState& state, const repositories::ReservationLease& lease,
                   std::string_view negotiation_id, std::string_view now) {
  try {
    if (!services::reservations::cancel_lease(*state.reservation_repository, lease.lease_id, now)) {
      leave_lease_to_releaser(state, lease, negotiation_id, now);
    }
  } catch (const deadline::Reached&) {
    leave_lease_to_releaser(state, lease, negotiation_id, now);
  }
}

// The negotiation as it is first stored: reserved, version 1, one offer entry.
NegotiationResponse opened_negotiation(const contract::OpenNegotiationRequest& request,
                                       std::string negotiation_id, std::string lease_id,
                                       const services::Claims& claims, std::string_view now) {
  contract::NegotiationHistoryEntry first_offer{
      .entry_id = negotiation_id + "-offer-1",
      .entry_type = contract::HistoryEntryType::Offer,
      .offer_currency = request.offer_currency,
      .offer_amount = request.offer_amount,
      .actor_subject = claims.sub,
      .actor_role = services::actor_label(claims),
      .idempotency_key = request.idempotency_key,
      .resulting_status = NegotiationStatus::Reserved,
      .created_at = std::string(now),
  };
  return {.negotiation_id = std::move(negotiation_id),
          .listing_id = request.listing_id,
          .buyer_agent_id = request.buyer_agent_id,
          .status = NegotiationStatus::Reserved,
          .offer_currency = request.offer_currency,
          .latest_offer_amount = request.offer_amount,
          .reservation_lease_id = std::move(lease_id),
          .final_offer_amount = std::nullopt,
          .reveal_id = std::nullopt,
          .offer_history = {std::move(first_offer)},
          .version = 1,
          .updated_at = std::string(now)};
}

}  // namespace

AppResult<NegotiationResponse> open_negotiation(const services::AppState& state,
                                                const services::Claims& claims,
                                                const contract::OpenNegotiationRequest& request,
                                                std::string_view request_fingerprint,
                                                std::string_view now) {
  if (auto allowed =
          services::authorize(claims, services::AuthzOperation::OpenNegotiation,
                              services::AuthzResource::BuyerAgent{request.buyer_agent_id});
      !allowed) {
    return std::unexpected(AppError(std::move(allowed.error())));
  }

  services::IdempotencyStore& idempotency_store = *state.idempotency_store;
  const services::IdempotencyRequest idempotency =
      idempotency_request(claims, request.idempotency_key, request_fingerprint,
                          services::IdempotencyOperation::OpenNegotiation);
  auto replayed = open_idempotent_call<NegotiationResponse>(idempotency_store, idempotency, now);
  if (!replayed) return std::unexpected(std::move(replayed.error()));
  if (*replayed) return std::move(**replayed);

  // From here until the negotiation is stored, a failure is kept on the key. Should keeping it
  // fail too, the record stays in flight and the call still ends with its own error.
  const auto fail = [&](std::string_view failure_text, AppError error) {
    static_cast<void>(services::idempotency::fail(
        idempotency_store, idempotency,
        json::Object{{error_payload_key(), json::Value(failure_text)}}));
    return std::unexpected(std::move(error));
  };

  if (!repositories::is_valid_offer_amount(request.offer_amount)) {
    RepositoryError invalid = repositories::invalid_offer_amount();
    std::string text = invalid.message;
    return fail(text, std::move(invalid));
  }

  auto listing = services::search::get_listing(*state.search_service, request.listing_id);
  if (!listing) {
    std::string text = listing.error().debug_text();
    return fail(text, std::move(listing.error()));
  }
  if (!*listing) return fail("listing not found", RepositoryError::not_found("listing not found"));
  if ((*listing)->status != contract::ListingStatus::Active) {
    return fail("listing is not active", RepositoryError::conflict("listing is not active"));
  }

  std::string negotiation_id = "neg_" + request.listing_id;
  auto lease = services::reservations::create_lease(
      *state.reservation_repository, repositories::LeaseListingId(request.listing_id),
      repositories::LeaseNegotiationId(negotiation_id), request.buyer_agent_id, now,
      kLeaseTtlSeconds);
  if (!lease) {
    std::string text = lease.error().to_string();
    return fail(text, std::move(lease.error()));
  }
  NegotiationResponse negotiation =
      opened_negotiation(request, std::move(negotiation_id), lease->lease_id, claims, now);
  auto created = [&] {
    try {
      return state.negotiation_repository->create(negotiation, request.idempotency_key, now);
    } catch (const deadline::Reached&) {
      // The insert may still store the negotiation, or may have done so: the releaser keeps the
      // lease of a negotiation stored after all.
      leave_lease_to_releaser(state, *lease, negotiation.negotiation_id, now);
      throw;
    }
  }();
  if (!created) {
    // A storage failure may have come after the insert committed (the connection lost while
    // the commit's answer was on its way): the releaser keeps the lease if it did.
    if (created.error().kind == repositories::RepositoryErrorKind::Storage) {
      leave_lease_to_releaser(state, *lease, negotiation.negotiation_id, now);
    } else {
      release_lease(state, *lease, negotiation.negotiation_id, now);
    }
    std::string text = created.error().to_string();
    return fail(text, std::move(created.error()));
  }

  if (auto completed = complete_idempotent_call(idempotency_store, idempotency, negotiation);
      !completed) {
    release_lease(state, *lease, negotiation.negotiation_id, now);
    return std::unexpected(std::move(completed.error()));
  }

  if (auto recorded = record_events(state, claims, kOpenNegotiationEvents,
                                    negotiation.negotiation_id, request.idempotency_key,
                                    open_negotiation_audit_payload(request, negotiation),
                                    negotiation_opened_payload(negotiation), now);
      !recorded) {
    return std::unexpected(std::move(recorded.error()));
  }
  return negotiation;
}

}  // namespace app
