#pragma once
// The audit trail in PostgreSQL: one row of audit_events per event, numbered by the table
// itself (the event's own id is not sent). Scopes and payload are stored as jsonb; the time
// text is read by the database as a timestamptz.
//
// Thread-safe: each call takes its own pooled connection for one statement. A database failure
// (an unreadable time text among them) is a Storage error and stores nothing.

#include <memory>

#include "pg/pool.hpp"
#include "repositories/audit_event_repository.hpp"

namespace repositories {

class PgAuditEventRepository final : public AuditEventRepository {
 public:
  explicit PgAuditEventRepository(std::shared_ptr<pg::Pool> pool);

  [[nodiscard]] RepositoryResult<void> append(AuditEvent event) override;

 private:
  std::shared_ptr<pg::Pool> pool_;
};

}  // namespace repositories
