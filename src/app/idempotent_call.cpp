/*
 * Gathers what identifies a call into one request, without copying the texts, and gives each the
 * same lifetime of 86400 seconds, so a single object serves both opening and completing the
 * record.
 */
#include "app/idempotent_call.hpp"

namespace app {

services::IdempotencyRequest idempotency_request(const services::Claims& claims,
                                                 std::string_view idempotency_key,
                                                 std::string_view request_fingerprint,
                                                 services::IdempotencyOperation operation) {
  return {.actor_subject = claims.sub,
          .idempotency_key = idempotency_key,
          .request_fingerprint = request_fingerprint,
          .ttl_seconds = kIdempotencyTtlSeconds,
          .operation = operation};
}

}  // namespace app
