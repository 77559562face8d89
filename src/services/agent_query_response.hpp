#pragma once
// The answer of the agent query tool: a sentence, suggested follow-up actions and the
// identifiers of the listings found.

#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "json/record.hpp"
#include "json/value.hpp"

namespace services {

struct AgentAction {
  std::string action_type;  // "view_listing" or "search"
  std::string label;
  json::Value params;  // always an object

  friend bool operator==(const AgentAction&, const AgentAction&) = default;
};

struct AgentQueryResponse {
  std::string message;
  std::vector<AgentAction> actions;
  std::string conversation_id;
  std::optional<std::vector<std::string>> listing_ids;  // absent when nothing was found

  friend bool operator==(const AgentQueryResponse&, const AgentQueryResponse&) = default;
};

}  // namespace services

namespace json {

template <>
struct Record<services::AgentAction> {
  using A = services::AgentAction;
  static constexpr std::string_view name = "AgentAction";
  static constexpr auto members = std::tuple{
      required("action_type", &A::action_type),
      required("label", &A::label),
      required("params", &A::params),
  };
};

// `actions` is left out when empty and `listing_ids` when absent.
template <>
struct Record<services::AgentQueryResponse> {
  using R = services::AgentQueryResponse;
  static constexpr std::string_view name = "AgentQueryResponse";
  static constexpr auto members = std::tuple{
      required("message", &R::message),
      omitted_when_empty(with_default("actions", &R::actions)),
      required("conversation_id", &R::conversation_id),
      optional("listing_ids", &R::listing_ids),
  };
};

}  // namespace json
