#pragma once
// The audit event and the outbox event that a mutating operation records once its work is
// stored: first the audit event (who did what to which entity), then the outbox event (a
// domain event under a dotted topic). Neither recorder checks or retries anything; a store
// failure comes back as AppError::Repository and undoes nothing.

#include <optional>
#include <string_view>

#include "repositories/stored_json.hpp"
#include "services/app_state.hpp"
#include "services/claims.hpp"
#include "services/errors.hpp"

namespace app {

// The names one operation records its events under: the entity type (also the outbox
// aggregate type), the action (the tool's name) and the outbox topic.
struct EventNames {
  std::string_view entity_type;
  std::string_view action;
  std::string_view topic;
};

inline constexpr EventNames kCreateListingEvents{"listing", "create_listing", "listing.created"};
inline constexpr EventNames kOpenNegotiationEvents{"negotiation", "open_negotiation",
                                                   "negotiation.opened"};
inline constexpr EventNames kSubmitOfferEvents{"negotiation", "submit_offer",
                                               "negotiation.offer_submitted"};
inline constexpr EventNames kAcceptNegotiationEvents{"negotiation", "accept_negotiation",
                                                     "negotiation.accepted"};
inline constexpr EventNames kRejectNegotiationEvents{"negotiation", "reject_negotiation",
                                                     "negotiation.rejected"};
inline constexpr EventNames kRequestContactRevealEvents{"contact_reveal", "request_contact_reveal",
                                                        "contact_reveal.requested"};
inline constexpr EventNames kApproveContactRevealEvents{"contact_reveal", "approve_contact_reveal",
                                                        "contact_reveal.approved"};

// Appends an audit event: the caller's subject, the debug name of its first role (empty without
// roles) and the debug names of its scopes in claim order; no request id; created at `now`.
[[nodiscard]] services::AppResult<void> record_audit_event(
    const services::AppState& state, const services::Claims& claims, std::string_view entity_type,
    std::string_view entity_id, std::string_view action,
    std::optional<std::string_view> idempotency_key, repositories::StoredJson payload,
    std::string_view now);

// Enqueues an outbox event available and created at `now`, unpublished, with no attempts.
[[nodiscard]] services::AppResult<void> record_outbox_event(
    const services::AppState& state, std::string_view topic, std::string_view aggregate_type,
    std::string_view aggregate_id, repositories::StoredJson payload, std::string_view now);

// The audit event and then the outbox event of one call, both about `entity_id`; when the audit
// event fails, no outbox event is recorded.
[[nodiscard]] services::AppResult<void> record_events(
    const services::AppState& state, const services::Claims& claims, const EventNames& names,
    std::string_view entity_id, std::optional<std::string_view> idempotency_key,
    repositories::StoredJson audit_payload, repositories::StoredJson outbox_payload,
    std::string_view now);

}  // namespace app
