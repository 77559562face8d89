#pragma once
// A question about the listings in plain English: the caller must be allowed to search; the
// question becomes a search of at most 10 active listings, and the first page of results becomes
// a one-sentence answer with suggested actions. Nothing is written.

#include "contract/requests.hpp"
#include "services/agent_query_response.hpp"
#include "services/app_state.hpp"
#include "services/claims.hpp"
#include "services/errors.hpp"

namespace app {

// The answer, carrying the request's conversation id, or a new random one when it has none.
// Errors: AppError::Authz for a refused caller, otherwise AppError::Agent (a question it cannot
// parse, or a failed search, which is reported with the search error's display form).
[[nodiscard]] services::AppResult<services::AgentQueryResponse> agent_query(
    const services::AppState& state, const services::Claims& claims,
    contract::AgentQueryRequest request);

}  // namespace app
