#pragma once
// The outbox of domain events in PostgreSQL: one row of outbox_events per event, numbered by
// the table itself (the event's own id is not sent). The payload is stored as jsonb; the time
// texts are read by the database as timestamptz. Nothing here reads or publishes the rows.
//
// Thread-safe: each call takes its own pooled connection for one statement. A database failure
// (an unreadable time text among them) is a Storage error and stores nothing.

#include <memory>

#include "pg/pool.hpp"
#include "repositories/outbox_event_repository.hpp"

namespace repositories {

class PgOutboxEventRepository final : public OutboxEventRepository {
 public:
  explicit PgOutboxEventRepository(std::shared_ptr<pg::Pool> pool);

  [[nodiscard]] RepositoryResult<void> enqueue(OutboxEvent event) override;

 private:
  std::shared_ptr<pg::Pool> pool_;
};

}  // namespace repositories
