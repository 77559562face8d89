#pragma once
// The audit service: appends one event to the audit trail.

#include "repositories/audit_event_repository.hpp"

namespace services::audit_events {

[[nodiscard]] repositories::RepositoryResult<void> append(
    repositories::AuditEventRepository& events, repositories::AuditEvent event);

}  // namespace services::audit_events
