/*
 * Turns the outcome of a stored operation into rows for two repositories: an audit event naming
 * the caller, and an outbox event naming the topic. record_events joins the two, passing the same
 * entity and time to both, and stops at the first failure. The texts arrive as views and are
 * copied into the events, while the payloads are moved in.
 */
#include "app/events.hpp"

#include <string>
#include <utility>
#include <vector>

#include "services/audit_events.hpp"
#include "services/outbox_events.hpp"

namespace app {

services::AppResult<void> record_audit_event(const services::AppState& state,
                                             const services::Claims& claims,
                                             std::string_view entity_type,
                                             std::string_view entity_id, std::string_view action,
                                             std::optional<std::string_view> idempotency_key,
                                             repositories::StoredJson payload,
                                             std::string_view now) {
  // The events keep scopes as text, so the debug names become part of the stored data; renaming
  // one makes new events differ from old ones.
  std::vector<std::string> scopes;
  scopes.reserve(claims.scopes.size());
  for (const services::Scope scope : claims.scopes) {
    scopes.emplace_back(services::debug_name(scope));
  }

  // Only the first role is recorded, so the order of the roles in the claims matters. The
  // emptiness test is needed because front() on an empty container is undefined. An absent
  // idempotency key stays absent, while an empty one is stored as an empty text.
  repositories::AuditEvent event{
      .id = 0,
      .entity_type = std::string(entity_type),
      .entity_id = std::string(entity_id),
      .action = std::string(action),
      .actor_subject = claims.sub,
      .actor_role = claims.roles.empty() ? std::string()
                                         : std::string(services::debug_name(claims.roles.front())),
      .scopes = std::move(scopes),
      .request_id = std::nullopt,
      .idempotency_key =
          idempotency_key ? std::optional<std::string>(*idempotency_key) : std::nullopt,
      .payload = std::move(payload),
      .created_at = std::string(now),
  };
  if (auto appended =
          services::audit_events::append(*state.audit_event_repository, std::move(event));
      !appended) {
    return std::unexpected(services::AppError(std::move(appended.error())));
  }
  return {};
}

services::AppResult<void> record_outbox_event(
    const services::AppState& state, std::string_view topic, std::string_view aggregate_type,
    std::string_view aggregate_id, repositories::StoredJson payload, std::string_view now) {
  // Both times are the call's own, so the event is due from the moment it is created.
  repositories::OutboxEvent event{
      .id = 0,
      .topic = std::string(topic),
      .aggregate_type = std::string(aggregate_type),
      .aggregate_id = std::string(aggregate_id),
      .payload = std::move(payload),
      .available_at = std::string(now),
      .published_at = std::nullopt,
      .attempt_count = 0,
      .created_at = std::string(now),
  };
  if (auto enqueued =
          services::outbox_events::enqueue(*state.outbox_event_repository, std::move(event));
      !enqueued) {
    return std::unexpected(services::AppError(std::move(enqueued.error())));
  }
  return {};
}

services::AppResult<void> record_events(const services::AppState& state,
                                        const services::Claims& claims, const EventNames& names,
                                        std::string_view entity_id,
                                        std::optional<std::string_view> idempotency_key,
                                        repositories::StoredJson audit_payload,
                                        repositories::StoredJson outbox_payload,
                                        std::string_view now) {
  // The audit result already has this function's return type, so its error is passed on unchanged.
  if (auto audited = record_audit_event(state, claims, names.entity_type, entity_id, names.action,
                                        idempotency_key, std::move(audit_payload), now);
      !audited) {
    return audited;
  }
  // The entity type doubles as the aggregate type: for kCreateListingEvents the event has topic
  // "listing.created", aggregate type "listing" and the listing's id as aggregate id.
  return record_outbox_event(state, names.topic, names.entity_type, entity_id,
                             std::move(outbox_payload), now);
}

}  // namespace app
