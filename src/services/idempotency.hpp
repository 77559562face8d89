#pragma once
// Idempotency of the mutating calls that carry a key. Before it changes anything such a call
// opens a record under (subject, operation, key) with its request fingerprint: a repeat of a
// finished request replays the stored response, a repeat while the first still runs is
// refused, and the same key with another request is refused.
//
// Calling order: begin before any change; on Proceed do the work, then complete (or fail);
// on Replay decode and return the stored payload; on InFlight fail with
// idempotency_in_flight_error(). Records never expire.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "json/value.hpp"
#include "repositories/repository_error.hpp"
#include "services/errors.hpp"
#include "services/idempotency_store.hpp"

namespace services {

enum class IdempotencyOperation : std::uint8_t {
  CreateListing,
  OpenNegotiation,
  SubmitOffer,
  AcceptNegotiation,
  RejectNegotiation,
  RequestContactReveal,
  ApproveContactReveal,
};

// "create_listing", "open_negotiation", ...: the text that records and their keys hold.
std::string_view to_text(IdempotencyOperation operation);

// One call's request to open, complete or fail its record; the texts are the call's.
struct IdempotencyRequest {
  std::string_view actor_subject;        // the caller's subject
  std::string_view idempotency_key;      // as the client sent it
  std::string_view request_fingerprint;  // compact JSON text of the request
  std::int64_t ttl_seconds = 0;          // the operations pass 86400
  IdempotencyOperation operation = IdempotencyOperation::CreateListing;
};

// The answer of begin.
struct IdempotencyDecision {
  enum class Kind : std::uint8_t {
    Proceed,   // a new record is in flight; the caller must do the work
    Replay,    // the request finished before; its stored payload is returned
    InFlight,  // the same request is still running
  };

  Kind kind;
  std::optional<json::Value> replayed_payload;  // only for Replay

  static IdempotencyDecision proceed() { return {Kind::Proceed, std::nullopt}; }
  static IdempotencyDecision replay(std::optional<json::Value> payload) {
    return {Kind::Replay, std::move(payload)};
  }
  static IdempotencyDecision in_flight() { return {Kind::InFlight, std::nullopt}; }

  friend bool operator==(const IdempotencyDecision&, const IdempotencyDecision&) = default;
};

namespace idempotency {

// Opens the record, or tells how an earlier call with the same key stands. `now` is the call's
// time text; the record's expiry text is now + "+" + ttl + "s".
[[nodiscard]] IdempotencyResult<IdempotencyDecision> begin(IdempotencyStore& store,
                                                           const IdempotencyRequest& request,
                                                           std::string_view now);

// Stores the response on the record and marks it completed. The record also keeps `request_text`,
// when given, in place of its own copy of the fingerprint when the two are equal, so that the
// call's records share one copy.
[[nodiscard]] IdempotencyResult<void> complete(
    IdempotencyStore& store, const IdempotencyRequest& request, repositories::StoredJson response,
    const repositories::SharedText* request_text = nullptr);

// Stores the failure payload on the record and marks it failed.
[[nodiscard]] IdempotencyResult<void> fail(IdempotencyStore& store,
                                           const IdempotencyRequest& request, json::Value failure);

// Key, subject and fingerprint must not be blank (Unicode white space), ttl must be positive.
[[nodiscard]] IdempotencyResult<void> validate_idempotency_input(const IdempotencyRequest& request);

// Kind Storage with the store error's display form as message.
IdempotencyError idempotency_storage_error(repositories::RepositoryError error);

// Kind Conflict, "idempotency key is still in flight".
IdempotencyError idempotency_in_flight_error();

}  // namespace idempotency
}  // namespace services
