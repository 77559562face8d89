#pragma once
// The outbox of the in-memory back end.

#include <vector>

#include "repositories/memory/event_log.hpp"
#include "repositories/outbox_event_repository.hpp"

namespace repositories {

class InMemoryOutboxEventRepository final : public OutboxEventRepository {
 public:
  RepositoryResult<void> enqueue(OutboxEvent event) override {
    return log_.append(std::move(event));
  }

  // What has been enqueued, in the order appended; for inspection, nothing in the system
  // publishes the outbox.
  std::vector<OutboxEvent> events() const { return log_.snapshot(); }

 private:
  EventLog<OutboxEvent> log_{"outbox event id overflow"};
};

}  // namespace repositories
