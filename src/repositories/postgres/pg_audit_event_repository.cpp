/*
 * Turns an event into the ten parameters of one INSERT, so that its texts reach the database as
 * bound values and never as part of the SQL.
 */
#include "repositories/postgres/pg_audit_event_repository.hpp"

#include <string>
#include <utility>

#include "json/record.hpp"
#include "repositories/postgres/pool_statement.hpp"
#include "repositories/postgres/storage_error.hpp"

namespace repositories {
namespace {

constexpr std::string_view kInsertAuditEvent =
    "INSERT INTO audit_events (entity_type, entity_id, action, actor_subject, actor_role, "
    "scopes, request_id, idempotency_key, payload, created_at) VALUES "
    "($1,$2,$3,$4,$5,$6,$7,$8,$9,$10::timestamptz)";

}  // namespace

PgAuditEventRepository::PgAuditEventRepository(std::shared_ptr<pg::Pool> pool)
    : pool_(std::move(pool)) {}

RepositoryResult<void> PgAuditEventRepository::append(AuditEvent event) {
  // Only position ties these values to the columns $1 to $10: two text fields swapped here would
  // still be accepted as text. The scopes are turned into a JSON value first, while the payload
  // already yields its own JSON text.
  const auto inserted = execute_on_pool(
      *pool_, kInsertAuditEvent,
      {pg::Param::text(event.entity_type), pg::Param::text(event.entity_id),
       pg::Param::text(event.action), pg::Param::text(event.actor_subject),
       pg::Param::text(event.actor_role), pg::Param::jsonb(json::to_value(event.scopes)),
       pg::Param::text(event.request_id), pg::Param::text(event.idempotency_key),
       pg::Param::jsonb_text(event.payload.compact_text()), pg::Param::text(event.created_at)});
  if (!inserted) return std::unexpected(storage_error(inserted.error()));
  return {};
}

}  // namespace repositories
