/*
 * Appends one event to outbox_events with a single insert that runs on the pool as a statement of
 * its own, so it does not join a transaction the caller may have open.
 */
#include "repositories/postgres/pg_outbox_event_repository.hpp"

#include <utility>

#include "repositories/postgres/pool_statement.hpp"
#include "repositories/postgres/storage_error.hpp"

namespace repositories {
namespace {

constexpr std::string_view kInsertOutboxEvent =
    "INSERT INTO outbox_events (topic, aggregate_type, aggregate_id, payload, available_at, "
    "published_at, attempt_count, created_at) VALUES "
    "($1,$2,$3,$4,$5::timestamptz,$6::timestamptz,$7,$8::timestamptz)";

}  // namespace

PgOutboxEventRepository::PgOutboxEventRepository(std::shared_ptr<pg::Pool> pool)
    : pool_(std::move(pool)) {}

RepositoryResult<void> PgOutboxEventRepository::enqueue(OutboxEvent event) {
  // The eight parameters follow the column list above by position alone, so a column added there
  // needs its value at the same place here.
  const auto inserted = execute_on_pool(
      *pool_, kInsertOutboxEvent,
      {pg::Param::text(event.topic), pg::Param::text(event.aggregate_type),
       pg::Param::text(event.aggregate_id), pg::Param::jsonb_text(event.payload.compact_text()),
       pg::Param::text(event.available_at), pg::Param::text(event.published_at),
       pg::Param::int4(event.attempt_count), pg::Param::text(event.created_at)});
  if (!inserted) return std::unexpected(storage_error(inserted.error()));
  return {};
}

}  // namespace repositories
