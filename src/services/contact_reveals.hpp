#pragma once
// The contact-reveal service: request, approval and look-ups of contact reveals, passed to the
// contact-reveal repository with its results and errors unchanged.

#include <optional>
#include <string_view>

#include "contract/contact_reveal_response.hpp"
#include "repositories/contact_reveal_repository.hpp"

namespace services::contact_reveals {

// The negotiation's reveal: the existing one, or a new pending one.
[[nodiscard]] repositories::RepositoryResult<contract::ContactRevealResponse> request(
    repositories::ContactRevealRepository& reveals, std::string_view negotiation_id,
    std::string_view buyer_agent_id, std::string_view idempotency_key, std::string_view now);

[[nodiscard]] repositories::RepositoryResult<contract::ContactRevealResponse> approve(
    repositories::ContactRevealRepository& reveals, std::string_view reveal_id,
    std::string_view now);

[[nodiscard]] repositories::RepositoryResult<std::optional<contract::ContactRevealResponse>> get(
    repositories::ContactRevealRepository& reveals, std::string_view reveal_id);

[[nodiscard]] repositories::RepositoryResult<std::optional<contract::ContactRevealResponse>>
get_by_negotiation(repositories::ContactRevealRepository& reveals, std::string_view negotiation_id);

}  // namespace services::contact_reveals
