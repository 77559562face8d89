/*
 * Applies offers, accepts and rejects to a negotiation record held by the caller. Each move first
 * passes a shared check that changes nothing, then sets its own amounts, and last runs a shared
 * step that appends the history entry and updates status, version and time. Nothing here locks, so
 * the caller must keep the record to itself from the check to the last write.
 */
#include "repositories/negotiation_transitions.hpp"

#include <cmath>
#include <limits>
#include <string>

namespace repositories {
namespace {

using contract::HistoryEntryType;
using contract::NegotiationResponse;
using contract::NegotiationStatus;

// What sets one move apart from another: the history entry's type, the word in its id, the status
// it leads to and the conflict text when it is refused.
struct Move {
  HistoryEntryType entry_type;
  std::string_view word;
  NegotiationStatus resulting_status;
  std::string_view refusal;
};

constexpr Move kOffer{HistoryEntryType::Offer, "offer", NegotiationStatus::Countered,
                      "negotiation cannot accept new offers in current state"};
// Closed, like the cancelled status of a reject, takes no further moves, so a second accept is
// refused as a conflict.
constexpr Move kAccept{HistoryEntryType::Accept, "accept", NegotiationStatus::Closed,
                       "negotiation cannot be accepted in current state"};
constexpr Move kReject{HistoryEntryType::Reject, "reject", NegotiationStatus::Cancelled,
                       "negotiation cannot be rejected in current state"};

// Must run before the first write to the record, because the moves have no way to undo one. The
// state is tested before the version, so a finished negotiation reports a conflict even at the
// largest version.
[[nodiscard]] RepositoryResult<void> check_move(const NegotiationResponse& record,
                                                const Move& move) {
  if (!takes_moves(record.status)) {
    return std::unexpected(RepositoryError::conflict(std::string(move.refusal)));
  }
  if (record.version == std::numeric_limits<std::uint64_t>::max()) {
    return std::unexpected(RepositoryError::storage("negotiation version overflow"));
  }
  return {};
}

// Everything a move changes apart from the currency and amounts.
void record_move(NegotiationResponse& record, const Move& move, std::string_view currency,
                 double amount, std::string_view idempotency_key, std::string_view actor_subject,
                 std::string_view actor_role, std::string_view now) {
  // The number counts entries of all types, not just this move's: negotiation "n1" with two
  // entries gets "n1-accept-3". The size is read before the new entry is appended.
  std::string entry_id = record.negotiation_id;
  entry_id.append("-").append(move.word).append("-");
  entry_id.append(std::to_string(record.offer_history.size() + 1));
  record.offer_history.push_back({
      .entry_id = std::move(entry_id),
      .entry_type = move.entry_type,
      .offer_currency = std::string(currency),
      .offer_amount = amount,
      .actor_subject = std::string(actor_subject),
      .actor_role = std::string(actor_role),
      .idempotency_key = std::string(idempotency_key),
      .resulting_status = move.resulting_status,
      .created_at = std::string(now),
  });
  record.status = move.resulting_status;
  record.version += 1;
  record.updated_at = now;
}

}  // namespace

// isfinite rejects NaN and both infinities; the comparison rejects zero and negative amounts.
bool is_valid_offer_amount(double amount) { return std::isfinite(amount) && amount > 0.0; }

RepositoryError invalid_offer_amount() {
  return RepositoryError::validation("offer_amount must be a positive finite number");
}

RepositoryError negotiation_not_found() {
  return RepositoryError::not_found("negotiation not found");
}

RepositoryError negotiation_already_exists() {
  return RepositoryError::conflict("negotiation already exists");
}

RepositoryError negotiation_changed() {
  return RepositoryError::conflict("negotiation changed since it was read");
}

// Both members are needed: a move raises the version, while a plain status change leaves it alone
// and shows only in the status. With version 3 and Countered seen, a record at version 3 and
// Closed passes if the wanted status is Closed, so repeating a change succeeds, but fails if it is
// Cancelled.
bool is_unchanged_since(const NegotiationResponse& current, SeenNegotiation seen,
                        NegotiationStatus status) {
  return current.version == seen.version &&
         (current.status == seen.status || current.status == status);
}

// Stores the amount as given; is_valid_offer_amount is a separate test, which the store's
// interface places before the lookup of the negotiation.
RepositoryResult<void> apply_offer(NegotiationResponse& record,
                                   const contract::SubmitOfferRequest& offer,
                                   std::string_view actor_subject, std::string_view actor_role,
                                   std::string_view now) {
  if (auto checked = check_move(record, kOffer); !checked) return checked;
  record.offer_currency = offer.offer_currency;
  record.latest_offer_amount = offer.offer_amount;
  record_move(record, kOffer, offer.offer_currency, offer.offer_amount, offer.idempotency_key,
              actor_subject, actor_role, now);
  return {};
}

RepositoryResult<void> apply_accept(NegotiationResponse& record, std::string_view idempotency_key,
                                    std::string_view actor_subject, std::string_view actor_role,
                                    std::string_view now) {
  if (auto checked = check_move(record, kAccept); !checked) return checked;
  // Follows the check, so a refused accept leaves the final amount alone.
  record.final_offer_amount = record.latest_offer_amount;
  // The currency is passed as a view into the record itself, so record_move must not change
  // offer_currency while it runs.
  record_move(record, kAccept, record.offer_currency, record.latest_offer_amount, idempotency_key,
              actor_subject, actor_role, now);
  return {};
}

RepositoryResult<void> apply_reject(NegotiationResponse& record, std::string_view idempotency_key,
                                    std::string_view actor_subject, std::string_view actor_role,
                                    std::string_view now) {
  if (auto checked = check_move(record, kReject); !checked) return checked;
  // The history entry repeats the latest currency and amount, showing which offer was turned down.
  record_move(record, kReject, record.offer_currency, record.latest_offer_amount, idempotency_key,
              actor_subject, actor_role, now);
  return {};
}

}  // namespace repositories
