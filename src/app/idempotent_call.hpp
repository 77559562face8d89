#pragma once
// Opening the idempotency record of an operation that carries a key, and acting on the answer:
// go on with the work, hand back the stored result of an earlier identical call, or refuse;
// and, once the work is stored, completing the record with the call's result and recording the
// call's events.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "app/event_payloads.hpp"
#include "app/events.hpp"
#include "app/replay.hpp"
#include "app/request_audit_writer.hpp"
#include "json/exact_compact_text.hpp"
#include "json/record.hpp"
#include "json/value.hpp"
#include "repositories/shared_text.hpp"
#include "repositories/stored_json.hpp"
#include "services/claims.hpp"
#include "services/errors.hpp"
#include "services/idempotency.hpp"
#include "services/idempotency_store.hpp"

namespace app {

inline constexpr std::int64_t kIdempotencyTtlSeconds = 86400;

// The record of this call: (caller's subject, operation, key) with the request's fingerprint.
// Views into the arguments, which must outlive it.
services::IdempotencyRequest idempotency_request(const services::Claims& claims,
                                                 std::string_view idempotency_key,
                                                 std::string_view request_fingerprint,
                                                 services::IdempotencyOperation operation);

// Opens the call's record. Yields none when the call must do its work (its record is now in
// flight), or the result of an earlier identical call read back from its stored response.
// Fails when begin refuses, when the record is still in flight, and when the stored response is
// missing or does not read as Result.
template <json::Described Result>
[[nodiscard]] services::AppResult<std::optional<Result>> open_idempotent_call(
    services::IdempotencyStore& store, const services::IdempotencyRequest& request,
    std::string_view now) {
  auto decision = services::idempotency::begin(store, request, now);
  if (!decision) return std::unexpected(services::AppError(std::move(decision.error())));
  switch (decision->kind) {
    case services::IdempotencyDecision::Kind::Proceed:
      return std::nullopt;
    case services::IdempotencyDecision::Kind::InFlight:
      return std::unexpected(
          services::AppError(services::idempotency::idempotency_in_flight_error()));
    case services::IdempotencyDecision::Kind::Replay:
      break;
  }
  auto replayed =
      replay_stored_response<Result>(request.operation, std::move(decision->replayed_payload));
  if (!replayed) return std::unexpected(services::AppError(std::move(replayed.error())));
  return std::optional<Result>(std::move(*replayed));
}

// Stores `result`, as its JSON value, as the response that later identical calls replay.
template <json::Described Result>
[[nodiscard]] services::AppResult<void> complete_idempotent_call(
    services::IdempotencyStore& store, const services::IdempotencyRequest& request,
    const Result& result) {
  auto completed = services::idempotency::complete(store, request, stored_record(result));
  if (!completed) {
    return std::unexpected(services::AppError(std::move(completed.error())));
  }
  return {};
}

// The events a call records about the entity it stored.
struct CallEvents {
  EventNames names;
  std::string_view entity_id;
  repositories::StoredJson audit_payload;
  repositories::StoredJson outbox_payload;
};

// The last steps of a call whose work is stored: the record completed with `result`, then the
// audit event and the outbox event. The first failure ends it; nothing is undone.
template <json::Described Result>
[[nodiscard]] services::AppResult<void> finish_idempotent_call(
    const services::AppState& state, const services::Claims& claims,
    const services::IdempotencyRequest& request, const Result& result, CallEvents events,
    std::string_view now) {
  if (auto completed = complete_idempotent_call(*state.idempotency_store, request, result);
      !completed) {
    return completed;
  }
  return record_events(state, claims, events.names, events.entity_id, request.idempotency_key,
                       std::move(events.audit_payload), std::move(events.outbox_payload), now);
}

// The same for a call whose audit payload is {"request": `call_request`, "response": `result`},
// whose texts `audit` holds. The payload is written once, around the compact texts of both, and
// the idempotency record keeps those very texts as its response and, when it equals them, its
// fingerprint; only a call whose texts would need reading back to be sure builds the payload as
// a value.
template <json::Described Request, json::Described Result>
[[nodiscard]] services::AppResult<void> finish_idempotent_call(
    const services::AppState& state, const services::Claims& claims,
    const services::IdempotencyRequest& request, const Request& call_request,
    const RequestAuditWriter& audit, const Result& result, EventNames names,
    std::string_view entity_id, repositories::StoredJson outbox_payload, std::string_view now) {
  // One container deep: the members of the payload.
  if (!json::is_plain_record(call_request, 1) || !json::is_plain_record(result, 1)) {
    return finish_idempotent_call(
        state, claims, request, result,
        {names, entity_id, request_audit_payload(call_request, result), std::move(outbox_payload)},
        now);
  }
  const RequestAuditTexts texts = audit.texts();
  if (auto completed = services::idempotency::complete(
          *state.idempotency_store, request,
          repositories::StoredJson::of_exact_text(texts.response), &texts.request);
      !completed) {
    return std::unexpected(services::AppError(std::move(completed.error())));
  }
  return record_events(state, claims, names, entity_id, request.idempotency_key,
                       repositories::StoredJson::of_exact_text(texts.payload),
                       std::move(outbox_payload), now);
}

}  // namespace app
