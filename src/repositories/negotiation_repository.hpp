#pragma once
// The negotiation store: each negotiation kept whole as its API record, offer history inside.

#include <cstdint>
#include <optional>
#include <string_view>

#include "contract/enumerations.hpp"
#include "contract/negotiation_response.hpp"
#include "contract/requests.hpp"
#include "repositories/repository_error.hpp"

namespace repositories {

// What a call's checks saw of a negotiation, for a change that must not outlive them.
struct SeenNegotiation {
  contract::NegotiationStatus status;
  std::uint64_t version;
};

// Implemented in memory and in PostgreSQL; the operations hold it as a shared interface object.
// Each operation is atomic for its negotiation: the test, the move and the store of its result
// happen as one step, and a failed operation changes nothing. Every record returned is a copy
// that the caller owns. Safe to call from many threads at once.
class NegotiationRepository {
 public:
  virtual ~NegotiationRepository() = default;

  // Stores `negotiation` as given and returns a copy. Conflict "negotiation already exists"
  // when its id is taken.
  [[nodiscard]] virtual RepositoryResult<contract::NegotiationResponse> create(
      const contract::NegotiationResponse& negotiation, std::string_view open_idempotency_key,
      std::string_view now) = 0;

  // None when no negotiation has exactly this id.
  [[nodiscard]] virtual RepositoryResult<std::optional<contract::NegotiationResponse>> get(
      std::string_view negotiation_id) = 0;

  // The record after `apply_offer`. Fails, in this order: Validation when the amount is not
  // positive and finite, NotFound, Conflict when the negotiation no longer takes offers.
  [[nodiscard]] virtual RepositoryResult<contract::NegotiationResponse> submit_offer(
      std::string_view negotiation_id, const contract::SubmitOfferRequest& offer,
      std::string_view actor_subject, std::string_view actor_role, std::string_view now) = 0;

  // The record after `apply_accept`; NotFound, then Conflict.
  [[nodiscard]] virtual RepositoryResult<contract::NegotiationResponse> accept(
      std::string_view negotiation_id, std::string_view idempotency_key,
      std::string_view actor_subject, std::string_view actor_role, std::string_view now) = 0;

  // The record after `apply_reject`; NotFound, then Conflict.
  [[nodiscard]] virtual RepositoryResult<contract::NegotiationResponse> reject(
      std::string_view negotiation_id, std::string_view idempotency_key,
      std::string_view actor_subject, std::string_view actor_role, std::string_view now) = 0;

  // Sets `status` and `updated_at` in any state: no rule, no history entry, no new version.
  // NotFound when there is no such negotiation.
  [[nodiscard]] virtual RepositoryResult<contract::NegotiationResponse> set_status(
      std::string_view negotiation_id, contract::NegotiationStatus status,
      std::string_view now) = 0;

  // As set_status, but only while the negotiation still has `seen.version` and either
  // `seen.status` or already `status`: a move or another status change since the caller read it
  // is Conflict "negotiation changed since it was read", and nothing changes. The test and the
  // change are one step. NotFound when there is no such negotiation.
  [[nodiscard]] virtual RepositoryResult<contract::NegotiationResponse> set_status_if_unchanged(
      std::string_view negotiation_id, SeenNegotiation seen, contract::NegotiationStatus status,
      std::string_view now) = 0;
};

}  // namespace repositories
