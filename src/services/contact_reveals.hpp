#pragma once
// The contact-reveal service: request, approval and look-ups of contact reveals, passed to the
// contact-reveal repository with its results and errors unchanged.

#include <optional>
#include <string_view>

#include "contract/contact_reveal_response.hpp"
#include "repositories/contact_reveal_repository.hpp"

namespace services::contact_reveals {

// The negotiation's reveal: the existing one, or a new pending one; the negotiation moves to
// contact_requested in the same step, only while it is as `seen`.
[[nodiscard]] repositories::RepositoryResult<contract::ContactRevealResponse> request(
    repositories::ContactRevealRepository& reveals, std::string_view negotiation_id,
    repositories::SeenNegotiation seen, std::string_view buyer_agent_id,
    std::string_view idempotency_key, std::string_view now);

// Approves a pending reveal; its negotiation becomes contact_revealed in the same step.
[[nodiscard]] repositories::RepositoryResult<contract::ContactRevealResponse> approve(
    repositories::ContactRevealRepository& reveals, std::string_view reveal_id,
    std::string_view now);

[[nodiscard]] repositories::RepositoryResult<std::optional<contract::ContactRevealResponse>> get(
    repositories::ContactRevealRepository& reveals, std::string_view reveal_id);

[[nodiscard]] repositories::RepositoryResult<std::optional<contract::ContactRevealResponse>>
get_by_negotiation(repositories::ContactRevealRepository& reveals, std::string_view negotiation_id);

}  // namespace services::contact_reveals
