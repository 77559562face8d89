#pragma once
// The outbox of the in-memory back end.

#include <charconv>
#include <string>
#include <vector>

#include "repositories/memory/event_log.hpp"
#include "repositories/outbox_event_repository.hpp"

namespace repositories {

// The members of an outbox event that its log packs besides the id and the payload.
struct OutboxEventPacking {
  static void pack(const OutboxEvent& event, TextPacker& packer) {
    const std::string attempts = std::to_string(event.attempt_count);
    packer.add(event.topic)
        .add(event.aggregate_type)
        .add(event.aggregate_id)
        .add(event.available_at)
        .add(event.created_at)  // next to available_at, which it usually repeats
        .add_optional(event.published_at)
        .add(attempts);
  }
  static OutboxEvent unpack(TextUnpacker& unpacker) {
    OutboxEvent event;
    event.topic = unpacker.text();
    event.aggregate_type = unpacker.text();
    event.aggregate_id = unpacker.text();
    event.available_at = unpacker.text();
    event.created_at = unpacker.text();
    event.published_at = unpacker.optional_text();
    const std::string attempts = unpacker.text();
    std::from_chars(attempts.data(), attempts.data() + attempts.size(), event.attempt_count);
    return event;
  }
};

class InMemoryOutboxEventRepository final : public OutboxEventRepository {
 public:
  [[nodiscard]] RepositoryResult<void> enqueue(OutboxEvent event) override {
    return log_.append(std::move(event));
  }

  // What has been enqueued, in the order appended; for inspection, nothing in the system
  // publishes the outbox.
  std::vector<OutboxEvent> events() const { return log_.snapshot(); }

 private:
  EventLog<OutboxEvent, OutboxEventPacking> log_{"outbox event id overflow"};
};

}  // namespace repositories
