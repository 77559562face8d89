#pragma once
// The append-only list behind the in-memory audit and outbox stores.

#include <cstdint>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include "repositories/memory/sequence_counter.hpp"
#include "repositories/repository_error.hpp"

namespace repositories {

// Event is a record with a signed 64-bit `id`. A record without an id (0 or less) gets the next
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
    std::unique_lock lock(mutex_);
    events_.push_back(std::move(event));
    return {};
  }

  // A copy of every record, in the order appended.
  std::vector<Event> snapshot() const {
    std::shared_lock lock(mutex_);
    return events_;
  }

 private:
  const std::string overflow_message_;
  SequenceCounter<std::int64_t> next_id_;
  mutable std::shared_mutex mutex_;
  std::vector<Event> events_;  // guarded by mutex_
};

}  // namespace repositories
