#pragma once
// The negotiation store of the in-memory back end.

#include <shared_mutex>

#include "repositories/memory/text_map.hpp"
#include "repositories/negotiation_repository.hpp"

namespace repositories {

// One map from negotiation id to record behind one reader-writer lock: reads run in parallel,
// changes one at a time across the whole store. Records go in and out as copies.
class InMemoryNegotiationRepository final : public NegotiationRepository {
 public:
  [[nodiscard]] RepositoryResult<contract::NegotiationResponse> create(
      const contract::NegotiationResponse& negotiation, std::string_view open_idempotency_key,
      std::string_view now) override;
  [[nodiscard]] RepositoryResult<std::optional<contract::NegotiationResponse>> get(
      std::string_view negotiation_id) override;
  [[nodiscard]] RepositoryResult<contract::NegotiationResponse> submit_offer(
      std::string_view negotiation_id, const contract::SubmitOfferRequest& offer,
      std::string_view actor_subject, std::string_view actor_role, std::string_view now) override;
  [[nodiscard]] RepositoryResult<contract::NegotiationResponse> accept(
      std::string_view negotiation_id, std::string_view idempotency_key,
      std::string_view actor_subject, std::string_view actor_role, std::string_view now) override;
  [[nodiscard]] RepositoryResult<contract::NegotiationResponse> reject(
      std::string_view negotiation_id, std::string_view idempotency_key,
      std::string_view actor_subject, std::string_view actor_role, std::string_view now) override;
  [[nodiscard]] RepositoryResult<contract::NegotiationResponse> set_status(
      std::string_view negotiation_id, contract::NegotiationStatus status,
      std::string_view now) override;
  [[nodiscard]] RepositoryResult<contract::NegotiationResponse> set_status_if_unchanged(
      std::string_view negotiation_id, SeenNegotiation seen, contract::NegotiationStatus status,
      std::string_view now) override;

 private:
  // Runs `change` on the stored record under the write lock and returns a copy of the result.
  template <class Change>
  [[nodiscard]] RepositoryResult<contract::NegotiationResponse> change_stored(
      std::string_view negotiation_id, Change change);

  std::shared_mutex mutex_;
  TextMap<contract::NegotiationResponse> negotiations_;  // guarded by mutex_
};

}  // namespace repositories
