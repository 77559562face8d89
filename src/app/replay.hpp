#pragma once
// Turning the stored response of an idempotent call back into the operation's result, and the
// small error makers the operations share.
//
// An operation whose idempotency record replays calls replay_stored_response<Record>: an absent
// payload is a Conflict naming the operation, a payload that does not read as the record is a
// Storage error carrying the reader's message.

#include <expected>
#include <optional>
#include <string>
#include <utility>

#include "json/record.hpp"
#include "json/value.hpp"
#include "services/errors.hpp"
#include "services/idempotency.hpp"

namespace app {

// The stored payload, or Conflict "replayed create listing missing stored response payload"
// (and the like for each operation) when the record holds none. JSON null is a payload.
[[nodiscard]] services::IdempotencyResult<json::Value> require_replayed_payload(
    services::IdempotencyOperation operation, std::optional<json::Value> payload);

// Passes a read record through; a reading failure becomes kind Storage with the reader's text.
template <class Record>
[[nodiscard]] services::IdempotencyResult<Record> replay_decode_error(
    std::expected<Record, std::string> read) {
  if (!read) {
    return std::unexpected(services::IdempotencyError{services::IdempotencyErrorKind::Storage,
                                                      std::move(read.error())});
  }
  return std::move(*read);
}

// The result of a replayed call: the stored payload read as the operation's result record.
template <json::Described Record>
[[nodiscard]] services::IdempotencyResult<Record> replay_stored_response(
    services::IdempotencyOperation operation, std::optional<json::Value> payload) {
  auto stored = require_replayed_payload(operation, std::move(payload));
  if (!stored) return std::unexpected(std::move(stored.error()));
  return replay_decode_error(json::read<Record>(std::move(*stored)));
}

// "error": the key of the failure payload that a failed idempotency record keeps.
std::string error_payload_key();

}  // namespace app
