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

#include "app/events.hpp"
#include "app/replay.hpp"
#include "json/exact_compact_text.hpp"
#include "json/record.hpp"
#include "json/value.hpp"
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
  std::optional<std::string> text = json::exact_compact_text_of(result);
  auto completed = text
                       ? services::idempotency::complete_with_text(store, request, std::move(*text))
                       : services::idempotency::complete(store, request, json::to_value(result));
  if (!completed) {
    return std::unexpected(services::AppError(std::move(completed.error())));
  }
  return {};
}

// The events a call records about the entity it stored.
struct CallEvents {
  EventNames names;
  std::string_view entity_id;
  json::Value audit_payload;
  json::Value outbox_payload;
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

}  // namespace app
