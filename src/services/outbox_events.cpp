/*
 * Moves one outbox event into the repository's enqueue and returns the result unchanged, errors
 * included.
 */
#include "services/outbox_events.hpp"

#include <utility>

namespace services::outbox_events {

repositories::RepositoryResult<void> enqueue(repositories::OutboxEventRepository& events,
                                             repositories::OutboxEvent event) {
  return events.enqueue(std::move(event));
}

}  // namespace services::outbox_events
