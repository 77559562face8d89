#pragma once
// The append-only list behind the in-memory audit and outbox stores.

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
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
//
// Appends are spread over shards, each with a lock of its own, so that concurrent calls rarely
// wait for each other; each record notes its place in the order of appends, by which a snapshot
// puts them back in one sequence.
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
    const std::uint64_t place = appends_.fetch_add(1, std::memory_order_relaxed);
    Stored stored{.place = place,
                  .id = event.id,
                  .packed = packer.take(),
                  .payload = std::move(event.payload)};
    Shard& shard = shards_[place % kShards];
    const std::lock_guard lock(shard.mutex);
    shard.events.push_back(std::move(stored));
    return {};
  }

  // A copy of every record, in the order appended.
  std::vector<Event> snapshot() const {
    std::vector<const Stored*> in_order;
    std::vector<std::unique_lock<std::mutex>> locks;
    for (const Shard& shard : shards_) {
      locks.emplace_back(shard.mutex);
      for (const Stored& stored : shard.events) in_order.push_back(&stored);
    }
    std::sort(in_order.begin(), in_order.end(),
              [](const Stored* a, const Stored* b) { return a->place < b->place; });
    std::vector<Event> events;
    events.reserve(in_order.size());
    for (const Stored* stored : in_order) {
      TextUnpacker unpacker(stored->packed);
      Event event = Packing::unpack(unpacker);
      event.id = stored->id;
      event.payload = stored->payload;
      events.push_back(std::move(event));
    }
    return events;
  }

 private:
  struct Stored {
    std::uint64_t place;  // in the order of appends
    std::int64_t id;
    std::string packed;
    StoredJson payload;
  };

  // Apart from each other in memory, so that one shard's lock does not slow its neighbours.
  struct alignas(64) Shard {
    mutable std::mutex mutex;
    std::deque<Stored> events;  // guarded by mutex; grows without moving what it holds
  };
  static constexpr std::size_t kShards = 8;

  const std::string overflow_message_;
  SequenceCounter<std::int64_t> next_id_;
  std::atomic<std::uint64_t> appends_{0};
  std::array<Shard, kShards> shards_;
};

}  // namespace repositories
