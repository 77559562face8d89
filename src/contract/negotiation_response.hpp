#pragma once
// A negotiation as the tools return it and the negotiation stores keep it, with its offer
// history (oldest first). The history alone is also a JSON array column of the database.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "contract/enumerations.hpp"
#include "json/record.hpp"
#include "json/value.hpp"

namespace contract {

struct NegotiationHistoryEntry {
  std::string entry_id;
  HistoryEntryType entry_type{};
  std::string offer_currency;
  double offer_amount = 0.0;
  std::string actor_subject;
  std::string actor_role;
  std::string idempotency_key;
  NegotiationStatus resulting_status{};
  std::string created_at;

  friend bool operator==(const NegotiationHistoryEntry&, const NegotiationHistoryEntry&) = default;
};

struct NegotiationResponse {
  std::string negotiation_id;
  std::string listing_id;
  std::string buyer_agent_id;
  NegotiationStatus status{};
  std::string offer_currency;
  double latest_offer_amount = 0.0;
  std::optional<std::string> reservation_lease_id;
  std::optional<double> final_offer_amount;
  std::optional<std::string> reveal_id;
  std::vector<NegotiationHistoryEntry> offer_history;
  std::uint64_t version = 0;
  std::string updated_at;

  friend bool operator==(const NegotiationResponse&, const NegotiationResponse&) = default;
};

// The history as a JSON array of entry objects (the `offer_history` column).
json::Value negotiation_history_to_value(const std::vector<NegotiationHistoryEntry>& entries);

// Reads a history column back; the first faulty entry fails the whole read.
[[nodiscard]] std::expected<std::vector<NegotiationHistoryEntry>, std::string>
history_entries_from_json(json::Value value);

}  // namespace contract

namespace json {

template <>
struct Record<contract::NegotiationHistoryEntry> {
  using E = contract::NegotiationHistoryEntry;
  static constexpr std::string_view name = "NegotiationHistoryEntry";
  static constexpr auto members = std::tuple{
      required("entry_id", &E::entry_id),
      required("entry_type", &E::entry_type),
      required("offer_currency", &E::offer_currency),
      required("offer_amount", &E::offer_amount),
      required("actor_subject", &E::actor_subject),
      required("actor_role", &E::actor_role),
      required("idempotency_key", &E::idempotency_key),
      required("resulting_status", &E::resulting_status),
      required("created_at", &E::created_at),
  };
};

// `offer_history` defaults to empty when missing but refuses null.
template <>
struct Record<contract::NegotiationResponse> {
  using N = contract::NegotiationResponse;
  static constexpr std::string_view name = "NegotiationResponse";
  static constexpr auto members = std::tuple{
      required("negotiation_id", &N::negotiation_id),
      required("listing_id", &N::listing_id),
      required("buyer_agent_id", &N::buyer_agent_id),
      required("status", &N::status),
      required("offer_currency", &N::offer_currency),
      required("latest_offer_amount", &N::latest_offer_amount),
      optional("reservation_lease_id", &N::reservation_lease_id),
      optional("final_offer_amount", &N::final_offer_amount),
      optional("reveal_id", &N::reveal_id),
      with_default("offer_history", &N::offer_history),
      required("version", &N::version),
      required("updated_at", &N::updated_at),
  };
};

}  // namespace json
