#include "services/idempotency_store.hpp"

#include <mutex>
#include <utility>

namespace services {

IdempotencyStore::KeyView IdempotencyStore::view_of(const IdempotencyKeyView& key) {
  return {key.actor_subject, key.operation, key.idempotency_key};
}

IdempotencyStore::Stored IdempotencyStore::stored_form(IdempotencyRecord record) {
  Stored stored{.request_fingerprint = std::move(record.request_fingerprint),
                .expires_at = std::move(record.expires_at),
                .created_at = std::move(record.created_at),
                .updated_at = std::move(record.updated_at),
                .response_payload = std::nullopt,
                .state = record.state};
  if (record.response_payload) stored.response_payload.emplace(*record.response_payload);
  return stored;
}

IdempotencyRecord IdempotencyStore::record_of(const Key& key, const Stored& stored) {
  return IdempotencyRecord{
      .idempotency_key = std::get<2>(key),
      .actor_subject = std::get<0>(key),
      .operation = std::get<1>(key),
      .request_fingerprint = stored.request_fingerprint,
      .expires_at = stored.expires_at,
      .created_at = stored.created_at,
      .updated_at = stored.updated_at,
      .response_payload = stored.response_payload
                              ? std::optional<json::Value>(stored.response_payload->value())
                              : std::nullopt,
      .state = stored.state};
}

std::optional<IdempotencyRecord> IdempotencyStore::get(const IdempotencyKeyView& key) const {
  std::shared_lock lock(mutex_);
  const auto found = records_.find(view_of(key));
  if (found == records_.end()) return std::nullopt;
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
  Key key{std::move(record.actor_subject), std::move(record.operation),
          std::move(record.idempotency_key)};
  Stored stored = stored_form(std::move(record));
  std::unique_lock lock(mutex_);
  const auto [position, inserted] = records_.try_emplace(std::move(key), std::move(stored));
  if (inserted) return std::nullopt;
  return record_of(position->first, position->second);
}

repositories::RepositoryResult<void> IdempotencyStore::complete(const IdempotencyKeyView& key,
                                                                json::Value response) {
  return finish(key, IdempotencyState::Completed, std::move(response));
}

repositories::RepositoryResult<void> IdempotencyStore::fail(const IdempotencyKeyView& key,
                                                            json::Value failure) {
  return finish(key, IdempotencyState::Failed, std::move(failure));
}

repositories::RepositoryResult<void> IdempotencyStore::finish(const IdempotencyKeyView& key,
                                                              IdempotencyState state,
                                                              json::Value payload) {
  json::CompactValue compact(payload);
  std::unique_lock lock(mutex_);
  const auto found = records_.find(view_of(key));
  if (found == records_.end()) {
    return std::unexpected(
        repositories::RepositoryError::not_found("idempotency record not found"));
  }
  found->second.state = state;
  found->second.response_payload = std::move(compact);
  return {};
}

}  // namespace services
