/*
 * Puts a function interface over the contact-reveal repository: each function makes one call,
 * holds no state and adds no check, so a rule not kept by the repository must be met by the
 * caller.
 */
#include "services/contact_reveals.hpp"

namespace services::contact_reveals {

repositories::RepositoryResult<contract::ContactRevealResponse> request(
    repositories::ContactRevealRepository& reveals, std::string_view negotiation_id,
    repositories::SeenNegotiation seen, std::string_view buyer_agent_id,
    std::string_view idempotency_key, std::string_view now) {
  return reveals.request(negotiation_id, seen, buyer_agent_id, idempotency_key, now);
}

// The time comes from the caller; no clock is read here.
repositories::RepositoryResult<contract::ContactRevealResponse> approve(
    repositories::ContactRevealRepository& reveals, std::string_view reveal_id,
    std::string_view now) {
  return reveals.approve(reveal_id, now);
}

// An empty optional is a successful result, distinct from an error.
repositories::RepositoryResult<std::optional<contract::ContactRevealResponse>> get(
    repositories::ContactRevealRepository& reveals, std::string_view reveal_id) {
  return reveals.get(reveal_id);
}

repositories::RepositoryResult<std::optional<contract::ContactRevealResponse>> get_by_negotiation(
    repositories::ContactRevealRepository& reveals, std::string_view negotiation_id) {
  return reveals.get_by_negotiation(negotiation_id);
}

}  // namespace services::contact_reveals
