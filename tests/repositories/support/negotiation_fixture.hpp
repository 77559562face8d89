/*
 * Builds a record whose parts agree with each other: the latest offer and the single history entry
 * both say 900 EUR, and status and timestamps match as well. Tests change the returned copy
 * freely, since each call builds a new one.
 */
#pragma once
// Negotiation records as the open-negotiation operation creates them.

#include <string>

#include "contract/negotiation_response.hpp"

namespace repositories::test_support {

// Reserved, version 1, one offer entry numbered 1, a lease and no reveal.
inline contract::NegotiationResponse opened_negotiation(
    const std::string& listing_id = "lst_000001") {
  // The default listing gives "neg_lst_000001", and its first entry becomes
  // "neg_lst_000001-offer-1".
  const std::string id = "neg_" + listing_id;
  // Designated initializers must follow the order in which the members are declared.
  return {
      .negotiation_id = id,
      .listing_id = listing_id,
      .buyer_agent_id = "agent-1",
      .status = contract::NegotiationStatus::Reserved,
      .offer_currency = "EUR",
      .latest_offer_amount = 900.0,
      .reservation_lease_id = "lease_000001",
      .final_offer_amount = std::nullopt,
      .reveal_id = std::nullopt,
      .offer_history = {{
          .entry_id = id + "-offer-1",
          .entry_type = contract::HistoryEntryType::Offer,
          .offer_currency = "EUR",
          .offer_amount = 900.0,
          .actor_subject = "buyer-1",
          .actor_role = "BuyerNegotiator",
          .idempotency_key = "open-key",
          .resulting_status = contract::NegotiationStatus::Reserved,
          .created_at = "2026-03-01T10:00:00Z",
      }},
      .version = 1,
      .updated_at = "2026-03-01T10:00:00Z",
  };
}

}  // namespace repositories::test_support
