#pragma once
// The append-only list behind the in-memory audit and outbox stores.

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include "json/exact_compact_text.hpp"
#include "json/parse.hpp"
#include "repositories/memory/packed_texts.hpp"
#include "repositories/memory/sequence_counter.hpp"
#include "repositories/repository_error.hpp"

namespace repositories {

// Event is a record with a signed 64-bit `id` and a JSON `payload`. A record without an id (0 or
// less) gets the next number of the log's counter, which starts at 1; a positive id is kept and
// uses no number. The number is drawn before the lock is taken, so concurrent appends may land
// out of number order.
//
// Records are kept packed, their payload as compact text: Packing::pack(event, packer) adds
// every other member to a TextPacker and Packing::unpack(unpacker) builds an event from them.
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
    Stored stored{.id = event.id, .packed = {}, .unfit_payload = nullptr};
    TextPacker packer;
    Packing::pack(event, packer);
    std::optional<std::string> payload_text = json::exact_compact_text(event.payload);
    packer.add_optional(payload_text);
    if (!payload_text)
      stored.unfit_payload = std::make_unique<json::Value>(std::move(event.payload));
    stored.packed = packer.take();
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
      const std::optional<std::string> payload_text = unpacker.optional_text();
      event.payload = payload_text ? *json::parse(*payload_text) : *stored.unfit_payload;
      events.push_back(std::move(event));
    }
    return events;
  }

 private:
  struct Stored {
    std::int64_t id;
    std::string packed;
    // The payload, when its compact text would not read back as itself.
    std::unique_ptr<const json::Value> unfit_payload;
  };

  const std::string overflow_message_;
  SequenceCounter<std::int64_t> next_id_;
  mutable std::shared_mutex mutex_;
  std::deque<Stored> events_;  // guarded by mutex_; grows without moving what it holds
};

}  // namespace repositories
