#pragma once
// Questions in plain English turned into listing searches by fixed keyword rules, and the
// first page of results turned into a one-sentence answer. Pure and deterministic.

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "contract/search_request.hpp"
#include "contract/search_response.hpp"
#include "services/agent_query_response.hpp"
#include "services/errors.hpp"

namespace services::agent {

inline constexpr std::string_view kNotUnderstood =
    "I couldn't understand your request. Try something like 'find laptops under $1000'";

// The search a question asks for, but for its query text: `query` is the part of the question
// searched for, a view into it (empty for none), so that a caller holding a long question can
// search with its own buffer. Fails with AgentError Parse only when the question is blank.
struct QuestionSearch {
  contract::SearchRequest request;
  std::string_view query;
};
[[nodiscard]] std::expected<QuestionSearch, AgentError> read_agent_query(std::string_view question);

// The whole search a question asks for, its query text copied in.
[[nodiscard]] std::expected<contract::SearchRequest, AgentError> parse_agent_query(
    std::string_view question);

// The number after the first keyword (in list order) that is followed by one.
std::optional<double> number_after_keyword(std::string_view text,
                                           std::span<const std::string_view> keywords);

struct AgentAnswer {
  std::string message;
  std::vector<AgentAction> actions;
  std::vector<std::string> listing_ids;
};

// The answer to `question` (as the caller sent it) from the items of the search. The message is
// written in the question's own buffer.
AgentAnswer format_agent_answer(std::string question, const contract::SearchResponse& found);

}  // namespace services::agent
