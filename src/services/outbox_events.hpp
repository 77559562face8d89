#pragma once
// The outbox service: enqueues one domain event.

#include "repositories/outbox_event_repository.hpp"

namespace services::outbox_events {

[[nodiscard]] repositories::RepositoryResult<void> enqueue(
    repositories::OutboxEventRepository& events, repositories::OutboxEvent event);

}  // namespace services::outbox_events
