/*
 * Converts an offer history to a JSON array and back, in the same order.
 */
#include "contract/negotiation_response.hpp"

#include <utility>

namespace contract {

json::Value negotiation_history_to_value(const std::vector<NegotiationHistoryEntry>& entries) {
  return json::to_value(entries);
}

// Takes the value by value, so the reader can consume it.
std::expected<std::vector<NegotiationHistoryEntry>, std::string> history_entries_from_json(
    json::Value value) {
  return json::read<std::vector<NegotiationHistoryEntry>>(std::move(value));
}

}  // namespace contract
