#include "app/agent_query.hpp"

#include <optional>
#include <string>
#include <utility>

#include "services/access_control.hpp"
#include "services/agent.hpp"
#include "services/search.hpp"
#include "text/uuid.hpp"

namespace app {

services::AppResult<services::AgentQueryResponse> agent_query(
    const services::AppState& state, const services::Claims& claims,
    const contract::AgentQueryRequest& request) {
  if (auto allowed = services::authorize(claims, services::AuthzOperation::SearchListings,
                                         services::AuthzResource::NoOwnership{});
      !allowed) {
    return std::unexpected(services::AppError(std::move(allowed.error())));
  }

  // Drawn before the question is parsed, so a refused question also uses one.
  std::string conversation_id =
      request.conversation_id ? *request.conversation_id : text::new_uuid_v4();

  auto search = services::agent::parse_agent_query(request.query);
  if (!search) return std::unexpected(services::AppError(std::move(search.error())));

  auto found = services::search::search_listings(*state.agent_search_service, *search);
  if (!found) {
    return std::unexpected(
        services::AppError(services::AgentError::search(found.error().to_string())));
  }

  services::agent::AgentAnswer answer = services::agent::format_agent_answer(request.query, *found);
  services::AgentQueryResponse response{.message = std::move(answer.message),
                                        .actions = std::move(answer.actions),
                                        .conversation_id = std::move(conversation_id),
                                        .listing_ids = std::nullopt};
  if (!answer.listing_ids.empty()) response.listing_ids = std::move(answer.listing_ids);
  return response;
}

}  // namespace app
