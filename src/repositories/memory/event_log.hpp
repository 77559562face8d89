#pragma once
// The append-only list behind the in-memory audit and outbox stores.

#include <cstdint>
#include <deque>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include "json/compact_value.hpp"
#include "repositories/memory/sequence_counter.hpp"
#include "repositories/repository_error.hpp"

namespace repositories {

// Event is a record with a signed 64-bit `id` and a JSON `payload`, which is kept as compact
// text. A record without an id (0 or less) gets the next
// number of the log's counter, which starts at 1; a positive id is kept and uses no number. The
// number is drawn before the lock is taken, so concurrent appends may land out of number order.
template <class Event>
class EventLog {
 public:
  // `overflow_message` is the Storage error's text for when the counter cannot advance.
  explicit EventLog(std::string overflow_message)
      : overflow_message_(std::move(overflow_message)) {}

  RepositoryResult<void> append(Event event) {
    if (event.id <= 0) {
      const auto number = next_id_.draw();
      if (!number) return std::unexpected(RepositoryError::storage(overflow_message_));
      event.id = *number;
    }
    json::CompactValue payload(event.payload);
    event.payload = json::Value();
    std::unique_lock lock(mutex_);
    events_.push_back(Stored{std::move(event), std::move(payload)});
    return {};
  }

  // A copy of every record, in the order appended.
  std::vector<Event> snapshot() const {
    std::vector<Event> events;
    std::shared_lock lock(mutex_);
    events.reserve(events_.size());
    for (const Stored& stored : events_) {
      events.push_back(stored.event);
      events.back().payload = stored.payload.value();
    }
    return events;
  }

 private:
  const std::string overflow_message_;
  SequenceCounter<std::int64_t> next_id_;
  struct Stored {
    Event event;  // its payload left null
    json::CompactValue payload;
  };

  mutable std::shared_mutex mutex_;
  std::deque<Stored> events_;  // guarded by mutex_; grows without moving what it holds
};

}  // namespace repositories
