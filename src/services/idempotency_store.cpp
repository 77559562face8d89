#include "services/idempotency_store.hpp"

#include <mutex>
#include <utility>

namespace services {

std::size_t IdempotencyStore::KeyHash::operator()(const Key& key) const noexcept {
  return (*this)(KeyView(key));
}

std::size_t IdempotencyStore::KeyHash::operator()(const KeyView& key) const noexcept {
  const auto& [subject, operation, idempotency_key] = key;
  return text_hash.of_parts({subject, operation, idempotency_key});
}

IdempotencyStore::KeyView IdempotencyStore::view_of(const IdempotencyKeyView& key) {
  return {key.actor_subject, key.operation, key.idempotency_key};
}

std::optional<IdempotencyRecord> IdempotencyStore::get(const IdempotencyKeyView& key) const {
  std::shared_lock lock(mutex_);
  const auto found = records_.find(view_of(key));
  if (found == records_.end()) return std::nullopt;
  return found->second;
}

repositories::RepositoryResult<void> IdempotencyStore::insert(IdempotencyRecord record) {
  if (find_or_insert(std::move(record))) {
    return std::unexpected(
        repositories::RepositoryError::conflict("idempotency record already exists"));
  }
  return {};
}

std::optional<IdempotencyRecord> IdempotencyStore::find_or_insert(IdempotencyRecord record) {
  Key key{record.actor_subject, record.operation, record.idempotency_key};
  std::unique_lock lock(mutex_);
  const auto [position, inserted] = records_.try_emplace(std::move(key), std::move(record));
  if (inserted) return std::nullopt;
  return position->second;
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
  std::unique_lock lock(mutex_);
  const auto found = records_.find(view_of(key));
  if (found == records_.end()) {
    return std::unexpected(
        repositories::RepositoryError::not_found("idempotency record not found"));
  }
  found->second.state = state;
  found->second.response_payload = std::move(payload);
  return {};
}

}  // namespace services
