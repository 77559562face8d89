#pragma once
// The rule that decides which negotiations still take offers, accepts and rejects, and the three
// moves that every negotiation store runs on a stored record.

#include <string_view>

#include "contract/enumerations.hpp"
#include "contract/negotiation_response.hpp"
#include "contract/requests.hpp"
#include "repositories/negotiation_repository.hpp"
#include "repositories/repository_error.hpp"

namespace repositories {

// Open, countered, near_close and reserved take moves; contact_requested and every later status
// take none. Relies on the declaration order of NegotiationStatus.
constexpr bool takes_moves(contract::NegotiationStatus status) {
  return status < contract::NegotiationStatus::ContactRequested;
}

// Finite and greater than zero: every positive double, subnormals included.
bool is_valid_offer_amount(double amount);

// The errors that both stores report with the same texts.
RepositoryError invalid_offer_amount();        // Validation
RepositoryError negotiation_not_found();       // NotFound
RepositoryError negotiation_already_exists();  // Conflict
RepositoryError negotiation_changed();         // Conflict

// Whether a status change guarded by `seen` may still apply to `current` (see
// NegotiationRepository::set_status_if_unchanged).
bool is_unchanged_since(const contract::NegotiationResponse& current, SeenNegotiation seen,
                        contract::NegotiationStatus status);

// Each move tests the state rule (Conflict with the move's own message) and that the version
// can grow (Storage), then changes the record in place: new status, version + 1, `updated_at`,
// and one history entry appended with the id "<negotiation_id>-<move>-<entry count + 1>".
// On failure the record is unchanged.

// Status countered; the offer's currency and amount become the latest.
[[nodiscard]] RepositoryResult<void> apply_offer(contract::NegotiationResponse& record,
                                                 const contract::SubmitOfferRequest& offer,
                                                 std::string_view actor_subject,
                                                 std::string_view actor_role, std::string_view now);

// Status closed; the latest amount becomes the final amount.
[[nodiscard]] RepositoryResult<void> apply_accept(contract::NegotiationResponse& record,
                                                  std::string_view idempotency_key,
                                                  std::string_view actor_subject,
                                                  std::string_view actor_role,
                                                  std::string_view now);

// Status cancelled; the final amount is left as it is.
[[nodiscard]] RepositoryResult<void> apply_reject(contract::NegotiationResponse& record,
                                                  std::string_view idempotency_key,
                                                  std::string_view actor_subject,
                                                  std::string_view actor_role,
                                                  std::string_view now);

}  // namespace repositories
