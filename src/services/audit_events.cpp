/*
 * Forwards an event to the repository it is given, moving it along instead of copying it.
 */
#include "services/audit_events.hpp"

#include <utility>

namespace services::audit_events {

repositories::RepositoryResult<void> append(repositories::AuditEventRepository& events,
                                            repositories::AuditEvent event) {
  return events.append(std::move(event));
}

}  // namespace services::audit_events
