/*
 * Keeps idempotency records in sharded hash maps, splitting a record on the way in and rebuilding
 * it on the way out. A call turns its three key texts into a tuple view, the view's hash picks a
 * shard, and that shard's lock covers the look-up and what follows it. Insertion moves the key
 * texts into the map's key and packs the rest into a smaller value; reads join the two again.
 * Completion and failure share one path that changes a record in place, so a record has to be
 * inserted before it can be finished.
 */
#include "services/idempotency_store.hpp"

#include <mutex>
#include <utility>

#include "repositories/memory/packed_texts.hpp"

namespace services {

std::size_t IdempotencyStore::KeyHash::operator()(const Key& key) const noexcept {
  // Goes through the view overload: a look-up by view would miss a stored key if the two forms
  // hashed differently.
  return (*this)(KeyView(key));
}

std::size_t IdempotencyStore::KeyHash::operator()(const KeyView& key) const noexcept {
  const auto& [subject, operation, idempotency_key] = key;
  return text_hash.of_parts({subject, operation, idempotency_key});
}

IdempotencyStore::Shard& IdempotencyStore::shard_of(const KeyView& key) {
  // A hash of its own: the shards' maps hash with seeds of their own, so any bits of this one
  // spread keys over the shards evenly.
  return shards_[shard_hash_(key) % kShards];
}

const IdempotencyStore::Shard& IdempotencyStore::shard_of(const KeyView& key) const {
  // The other overload only computes an index and changes nothing; the result is const again on
  // return.
  return const_cast<IdempotencyStore*>(this)->shard_of(key);
}

IdempotencyStore::KeyView IdempotencyStore::view_of(const IdempotencyKeyView& key) {
  // Subject, operation, idempotency key: the same order as the tuple built in find_or_insert and
  // the std::get indices in record_of. The view borrows the caller's texts.
  return {key.actor_subject, key.operation, key.idempotency_key};
}

IdempotencyStore::Stored IdempotencyStore::stored_form(IdempotencyRecord record) {
  repositories::TextPacker packer;
  // record_of unpacks the times by position, so this order and the one there must change together.
  packer.add(record.created_at).add(record.updated_at).add(record.expires_at);
  Stored stored{.times = packer.take(),
                .fingerprint = repositories::SharedText(record.request_fingerprint),
                .payload = std::nullopt,
                .state = record.state};
  // Without a payload the optional stays empty, which keeps "no response yet" apart from any
  // stored value.
  if (record.response_payload) stored.payload = std::move(*record.response_payload);
  return stored;
}

IdempotencyRecord IdempotencyStore::record_of(const Key& key, const Stored& stored) {
  repositories::TextUnpacker unpacker(stored.times);
  // Read into locals first: the initializers below run in member order, where expires_at precedes
  // these two, but it was packed last.
  std::string created_at = unpacker.text();
  std::string updated_at = unpacker.text();
  IdempotencyRecord record{.idempotency_key = std::get<2>(key),
                           .actor_subject = std::get<0>(key),
                           .operation = std::get<1>(key),
                           .request_fingerprint = std::string(stored.fingerprint.view()),
                           .expires_at = unpacker.text(),
                           .created_at = std::move(created_at),
                           .updated_at = std::move(updated_at),
                           .response_payload = std::nullopt,
                           .state = stored.state};
  if (stored.payload) record.response_payload = stored.payload->value();
  return record;
}

std::optional<IdempotencyRecord> IdempotencyStore::get(const IdempotencyKeyView& key) const {
  const KeyView view = view_of(key);
  const Shard& shard = shard_of(view);
  std::shared_lock lock(shard.mutex);
  const auto found = shard.records.find(view);
  if (found == shard.records.end()) return std::nullopt;
  // The copy is complete before the lock is released, as the return value is built before the
  // locals are destroyed.
  return record_of(found->first, found->second);
}

repositories::RepositoryResult<void> IdempotencyStore::insert(IdempotencyRecord record) {
  if (find_or_insert(std::move(record))) {
    return std::unexpected(
        repositories::RepositoryError::conflict("idempotency record already exists"));
  }
  return {};
}

std::optional<IdempotencyRecord> IdempotencyStore::find_or_insert(IdempotencyRecord record) {
  // The key texts leave the record here, so stored_form must not read them. Key and value are both
  // built before the lock is taken, to keep that work out of the critical section.
  Key key{std::move(record.actor_subject), std::move(record.operation),
          std::move(record.idempotency_key)};
  Stored stored = stored_form(std::move(record));
  Shard& shard = shard_of(KeyView(key));
  std::unique_lock lock(shard.mutex);
  // When the key is present, try_emplace moves from neither argument; both are then freed after
  // the lock, being declared before it.
  const auto [position, inserted] = shard.records.try_emplace(std::move(key), std::move(stored));
  if (inserted) return std::nullopt;
  return record_of(position->first, position->second);
}

repositories::RepositoryResult<void> IdempotencyStore::complete(
    const IdempotencyKeyView& key, repositories::StoredJson response,
    const repositories::SharedText* request_text) {
  return finish(key, IdempotencyState::Completed, std::move(response), request_text);
}

repositories::RepositoryResult<void> IdempotencyStore::fail(const IdempotencyKeyView& key,
                                                            json::Value failure) {
  // The null pointer leaves the stored fingerprint as it is.
  return finish(key, IdempotencyState::Failed, std::move(failure), nullptr);
}

repositories::RepositoryResult<void> IdempotencyStore::finish(
    const IdempotencyKeyView& key, IdempotencyState state, repositories::StoredJson payload,
    const repositories::SharedText* fingerprint) {
  const KeyView view = view_of(key);
  Shard& shard = shard_of(view);
  // What the record lets go of is freed once the lock is, declared before it.
  std::optional<repositories::StoredJson> replaced_payload;
  repositories::SharedText replaced_fingerprint;
  std::unique_lock lock(shard.mutex);
  const auto found = shard.records.find(view);
  if (found == shard.records.end()) {
    return std::unexpected(
        repositories::RepositoryError::not_found("idempotency record not found"));
  }
  // The fingerprint and the three times stay; the payload replaces whatever was there.
  Stored& stored = found->second;
  replaced_payload = std::exchange(stored.payload, std::move(payload));
  stored.state = state;
  // Only a text with equal bytes is taken over, so the fingerprint's value cannot change here; a
  // different text is ignored without an error.
  if (fingerprint != nullptr && fingerprint->view() == stored.fingerprint.view()) {
    replaced_fingerprint = std::exchange(stored.fingerprint, *fingerprint);
  }
  return {};
}

}  // namespace services
