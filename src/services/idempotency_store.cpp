#include "services/idempotency_store.hpp"

#include <mutex>
#include <utility>

#include "json/exact_compact_text.hpp"
#include "json/parse.hpp"
#include "repositories/memory/packed_texts.hpp"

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

namespace {

// The payload's compact text, or the payload itself when its text would not read back as itself.
struct PayloadForm {
  std::optional<std::string> text;
  std::unique_ptr<const json::Value> unfit;
};

PayloadForm payload_form(const json::Value& payload) {
  PayloadForm form{.text = json::exact_compact_text(payload), .unfit = nullptr};
  if (!form.text) form.unfit = std::make_unique<json::Value>(payload);
  return form;
}

}  // namespace

IdempotencyStore::Stored IdempotencyStore::stored_form(const IdempotencyRecord& record,
                                                       const std::optional<json::Value>& payload) {
  PayloadForm form = payload ? payload_form(*payload) : PayloadForm{};
  repositories::TextPacker packer;
  packer.add(record.request_fingerprint)
      .add(record.expires_at)
      .add(record.created_at)
      .add(record.updated_at)
      .add_optional(form.text);
  return Stored{
      .packed = packer.take(), .unfit_payload = std::move(form.unfit), .state = record.state};
}

IdempotencyRecord IdempotencyStore::record_of(const Key& key, const Stored& stored) {
  repositories::TextUnpacker unpacker(stored.packed);
  IdempotencyRecord record{.idempotency_key = std::get<2>(key),
                           .actor_subject = std::get<0>(key),
                           .operation = std::get<1>(key),
                           .request_fingerprint = unpacker.text(),
                           .expires_at = unpacker.text(),
                           .created_at = unpacker.text(),
                           .updated_at = unpacker.text(),
                           .response_payload = std::nullopt,
                           .state = stored.state};
  if (const std::optional<std::string> payload_text = unpacker.optional_text()) {
    record.response_payload = *json::parse(*payload_text);
  } else if (stored.unfit_payload) {
    record.response_payload = *stored.unfit_payload;
  }
  return record;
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
  Stored stored = stored_form(record, record.response_payload);
  Key key{std::move(record.actor_subject), std::move(record.operation),
          std::move(record.idempotency_key)};
  std::unique_lock lock(mutex_);
  const auto [position, inserted] = records_.try_emplace(std::move(key), std::move(stored));
  if (inserted) return std::nullopt;
  return record_of(position->first, position->second);
}

repositories::RepositoryResult<void> IdempotencyStore::complete(const IdempotencyKeyView& key,
                                                                json::Value response) {
  PayloadForm form = payload_form(response);
  return finish(key, IdempotencyState::Completed, std::move(form.text), std::move(form.unfit));
}

repositories::RepositoryResult<void> IdempotencyStore::complete_with_text(
    const IdempotencyKeyView& key, std::string response_text) {
  return finish(key, IdempotencyState::Completed, std::move(response_text), nullptr);
}

repositories::RepositoryResult<void> IdempotencyStore::fail(const IdempotencyKeyView& key,
                                                            json::Value failure) {
  PayloadForm form = payload_form(failure);
  return finish(key, IdempotencyState::Failed, std::move(form.text), std::move(form.unfit));
}

repositories::RepositoryResult<void> IdempotencyStore::finish(
    const IdempotencyKeyView& key, IdempotencyState state, std::optional<std::string> payload_text,
    std::unique_ptr<const json::Value> unfit_payload) {
  std::unique_lock lock(mutex_);
  const auto found = records_.find(view_of(key));
  if (found == records_.end()) {
    return std::unexpected(
        repositories::RepositoryError::not_found("idempotency record not found"));
  }
  Stored& stored = found->second;
  // The fingerprint and the three times stay; the payload replaces whatever was there.
  repositories::TextUnpacker unpacker(stored.packed);
  repositories::TextPacker packer;
  for (int kept = 0; kept < 4; ++kept) packer.add(unpacker.text());
  packer.add_optional(payload_text);
  stored =
      Stored{.packed = packer.take(), .unfit_payload = std::move(unfit_payload), .state = state};
  return {};
}

}  // namespace services
