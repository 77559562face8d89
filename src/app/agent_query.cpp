/*
 * Answers a plain-language question with a listing search. After authorization the question is
 * read into a search request, the search runs, and its results are formatted, together with the
 * whole question, into a message, actions and listing ids. Each step's failure ends the call,
 * wrapped as an application error.
 */
#include "app/agent_query.hpp"

#include <optional>
#include <string>
#include <utility>

#include "services/access_control.hpp"
#include "services/agent.hpp"
#include "services/search.hpp"
#include "text/uuid.hpp"

namespace app {

services::AppResult<services::AgentQueryResponse> agent_query(const services::AppState& state,
                                                              const services::Claims& claims,
                                                              contract::AgentQueryRequest request) {
  if (auto allowed = services::authorize(claims, services::AuthzOperation::SearchListings,
                                         services::AuthzResource::NoOwnership{});
      !allowed) {
    return std::unexpected(services::AppError(std::move(allowed.error())));
  }

  // Drawn before the question is parsed, so a refused question also uses one.
  std::string conversation_id =
      request.conversation_id ? *request.conversation_id : text::new_uuid_v4();

  auto search = services::agent::read_agent_query(request.query);
  if (!search) return std::unexpected(services::AppError(std::move(search.error())));

  // The search runs on the question's own buffer, cut to the part searched for and made whole
  // again after, so that a question of megabytes is not copied.
  const bool has_query = !search->query.empty();
  // The query is a view into request.query, so its offset is the distance between the two data
  // pointers. It must be worked out before the string is moved away. If "red bike" is picked from
  // "find red bike", query_at is 5 and query_end 13. An empty query need not point into the text,
  // so it gets 0.
  const auto query_at =
      has_query ? static_cast<std::size_t>(search->query.data() - request.query.data()) : 0;
  const std::size_t query_end = query_at + search->query.size();
  std::string question = std::move(request.query);
  std::string cut_before;
  std::string cut_after;
  if (has_query) {
    cut_before.assign(question, 0, query_at);
    cut_after.assign(question, query_end);
    // The tail goes first, since erasing the front would shift query_end.
    question.erase(query_end);
    question.erase(0, query_at);
    search->request.query = std::move(question);
  }
  auto found = services::search::search_listings(*state.agent_search_service, search->request);
  if (search->request.query) {
    question = std::move(*search->request.query);
    // In the example, "find " goes back before "red bike" and the empty tail after it, giving the
    // formatter the full question.
    question.insert(0, cut_before);
    question.append(cut_after);
  }
  if (!found) {
    return std::unexpected(
        services::AppError(services::AgentError::search(found.error().to_string())));
  }

  services::agent::AgentAnswer answer =
      services::agent::format_agent_answer(std::move(question), *found);
  services::AgentQueryResponse response{.message = std::move(answer.message),
                                        .actions = std::move(answer.actions),
                                        .conversation_id = std::move(conversation_id),
                                        .listing_ids = std::nullopt};
  // With no listings found the field stays absent and is not an empty list.
  if (!answer.listing_ids.empty()) response.listing_ids = std::move(answer.listing_ids);
  return response;
}

}  // namespace app
