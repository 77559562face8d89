/*
 * Runs the life of an idempotency record on top of the store. begin validates the request and
 * either inserts an in-flight record or judges the one already there; complete and fail later find
 * that record again through the key that key_of builds from the same request. Store errors become
 * Storage errors on the way out.
 */
#include "services/idempotency.hpp"

#include <array>
#include <cstddef>
#include <utility>

#include "text/unicode_white_space.hpp"

namespace services {
namespace {

IdempotencyError validation_error(std::string message) {
  return {IdempotencyErrorKind::Validation, std::move(message)};
}

// The fingerprint is not part of the key, which is how a key reused for another request still
// finds the earlier record. The key only borrows the request's texts.
IdempotencyKeyView key_of(const IdempotencyRequest& request) {
  return {.actor_subject = request.actor_subject,
          .operation = to_text(request.operation),
          .idempotency_key = request.idempotency_key};
}

}  // namespace

// The texts must keep the order of IdempotencyOperation, whose value is the index.
std::string_view to_text(IdempotencyOperation operation) {
  static constexpr std::array<std::string_view, 7> kTexts = {
      "create_listing",     "open_negotiation",       "submit_offer",          "accept_negotiation",
      "reject_negotiation", "request_contact_reveal", "approve_contact_reveal"};
  return kTexts[static_cast<std::size_t>(operation)];
}

namespace idempotency {

// The first failing check decides the message. Only begin calls this here; complete and fail do
// not validate again.
IdempotencyResult<void> validate_idempotency_input(const IdempotencyRequest& request) {
  if (text::is_white_space_only(request.idempotency_key)) {
    return std::unexpected(validation_error("idempotency_key must not be empty"));
  }
  if (text::is_white_space_only(request.actor_subject)) {
    return std::unexpected(validation_error("actor_subject must not be empty"));
  }
  if (text::is_white_space_only(request.request_fingerprint)) {
    return std::unexpected(validation_error("request_fingerprint must not be empty"));
  }
  if (request.ttl_seconds <= 0) {
    return std::unexpected(validation_error("ttl_seconds must be positive"));
  }
  return {};
}

IdempotencyResult<IdempotencyDecision> begin(IdempotencyStore& store,
                                             const IdempotencyRequest& request,
                                             std::string_view now) {
  if (auto valid = validate_idempotency_input(request); !valid) {
    return std::unexpected(std::move(valid.error()));
  }

  // The texts are copied because the request only views them. With now "2026-03-01T10:00:00Z" and
  // a ttl of 86400, expires_at is "2026-03-01T10:00:00Z+86400s", a plain text and not a computed
  // time.
  IdempotencyRecord record{
      .idempotency_key = std::string(request.idempotency_key),
      .actor_subject = std::string(request.actor_subject),
      .operation = std::string(to_text(request.operation)),
      .request_fingerprint = std::string(request.request_fingerprint),
      .expires_at = std::string(now) + "+" + std::to_string(request.ttl_seconds) + "s",
      .created_at = std::string(now),
      .updated_at = std::string(now),
      .response_payload = std::nullopt,
      .state = IdempotencyState::InFlight,
  };
  // Look-up and insert are one step of the store, so a concurrent identical first call sees
  // this record (and answers InFlight) instead of failing its own insert.
  std::optional<IdempotencyRecord> existing = store.find_or_insert(std::move(record));
  // Nothing found means the new record was inserted, so this call owns the work.
  if (!existing) return IdempotencyDecision::proceed();

  // Tested before the state, so a different request under the same key gets a conflict even while
  // the first is still running.
  if (existing->request_fingerprint != request.request_fingerprint) {
    return std::unexpected(
        IdempotencyError{IdempotencyErrorKind::Conflict,
                         "idempotency key reused with a different request fingerprint"});
  }
  if (existing->state == IdempotencyState::InFlight) return IdempotencyDecision::in_flight();
  // Any state other than InFlight ends here, so a failed record replays its stored failure payload
  // just as a completed one replays its response.
  return IdempotencyDecision::replay(std::move(existing->response_payload));
}

IdempotencyResult<void> complete(IdempotencyStore& store, const IdempotencyRequest& request,
                                 repositories::StoredJson response,
                                 const repositories::SharedText* request_text) {
  // The response is moved into the store, so the caller must keep its own copy if it still needs
  // one.
  if (auto done = store.complete(key_of(request), std::move(response), request_text); !done) {
    return std::unexpected(idempotency_storage_error(std::move(done.error())));
  }
  return {};
}

IdempotencyResult<void> fail(IdempotencyStore& store, const IdempotencyRequest& request,
                             json::Value failure) {
  if (auto done = store.fail(key_of(request), std::move(failure)); !done) {
    return std::unexpected(idempotency_storage_error(std::move(done.error())));
  }
  return {};
}

IdempotencyError idempotency_storage_error(repositories::RepositoryError error) {
  return {IdempotencyErrorKind::Storage, error.to_string()};
}

IdempotencyError idempotency_in_flight_error() {
  return {IdempotencyErrorKind::Conflict, "idempotency key is still in flight"};
}

}  // namespace idempotency
}  // namespace services
