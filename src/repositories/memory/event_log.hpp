#pragma once
// The append-only list behind the in-memory audit and outbox stores.

#include <cstdint>
#include <deque>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include "repositories/memory/packed_texts.hpp"
#include "repositories/memory/sequence_counter.hpp"
#include "repositories/repository_error.hpp"
#include "repositories/stored_json.hpp"

namespace repositories {

// Event is a record with a signed 64-bit `id` and a StoredJson `payload`. A record without an id (0
// or less) gets the next number of the log's counter, which starts at 1; a positive id is kept and
// uses no number. The number is drawn before the lock is taken, so concurrent appends may land
// out of number order.
//
// Records are kept packed beside their payload: Packing::pack(event, packer) adds every other
// member to a TextPacker and Packing::unpack(unpacker) builds an event from them.
template <class Event, class Packing>
class EventLog {
 public:
  // `overflow_message` is the Storage error's text for when the counter cannot advance.
  explicit EventLog(std::string overflow_message)
      : overflow_message_(std::move(overflow_message)) {}

  [[nodiscard]] RepositoryResult<void> append(Event event) {
    if (event.id <= 0) {
      const auto number = next_id_.draw();
      if (!number) return std::unexpected(RepositoryError::storage(overflow_message_));
      event.id = *number;
    }
    TextPacker packer;
    Packing::pack(event, packer);
    Stored stored{.id = event.id, .packed = packer.take(), .payload = std::move(event.payload)};
    std::unique_lock lock(mutex_);
    events_.push_back(std::move(stored));
    return {};
  }

  // A copy of every record, in the order appended.
  std::vector<Event> snapshot() const {
    std::vector<Event> events;
    std::shared_lock lock(mutex_);
    events.reserve(events_.size());
    for (const Stored& stored : events_) {
      TextUnpacker unpacker(stored.packed);
      Event event = Packing::unpack(unpacker);
      event.id = stored.id;
      event.payload = stored.payload;
      events.push_back(std::move(event));
    }
    return events;
  }

 private:
  struct Stored {
    std::int64_t id;
    std::string packed;
    StoredJson payload;
  };

  const std::string overflow_message_;
  SequenceCounter<std::int64_t> next_id_;
  mutable std::shared_mutex mutex_;
  std::deque<Stored> events_;  // guarded by mutex_; grows without moving what it holds
};

}  // namespace repositories
