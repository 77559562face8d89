/*
 * Builds the response form of a stored reveal, leaving out its listing id, buyer agent id, request
 * idempotency key and creation time.
 */
#include "repositories/contact_reveal_repository.hpp"

namespace repositories {

contract::ContactRevealResponse ContactReveal::to_response() const {
  return {
      .reveal_id = reveal_id,
      .negotiation_id = negotiation_id,
      .reveal_status = reveal_status,
      .revealed_phone_reference = revealed_phone_reference,
      .expires_at = expires_at,
      .approved_at = approved_at,
      .updated_at = updated_at,
  };
}

}  // namespace repositories
