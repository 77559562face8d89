#pragma once
// The audit trail of the in-memory back end.

#include <vector>

#include "repositories/audit_event_repository.hpp"
#include "repositories/memory/event_log.hpp"

namespace repositories {

class InMemoryAuditEventRepository final : public AuditEventRepository {
 public:
  RepositoryResult<void> append(AuditEvent event) override { return log_.append(std::move(event)); }

  // What has been recorded, in the order appended; for inspection, the system itself never reads
  // the trail.
  std::vector<AuditEvent> events() const { return log_.snapshot(); }

 private:
  EventLog<AuditEvent> log_{"audit event id overflow"};
};

}  // namespace repositories
