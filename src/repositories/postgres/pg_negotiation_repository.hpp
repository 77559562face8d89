#pragma once
// Negotiations in PostgreSQL: one row of the table negotiations per negotiation, its offer
// history a JSON array that every move rewrites whole. A move (offer, accept, reject) reads the
// row FOR UPDATE, runs the same transition as the in-memory store and writes the row back, in
// one transaction; moves on one negotiation therefore wait for each other, moves on different
// negotiations do not. The reveal id is not stored: every record read back has none.
//
// Times are written from the caller's text as timestamptz; a record read from the table (get,
// set_status) carries updated_at as UTC with whole seconds and a trailing "Z", while the moves
// and create return the record as changed or passed in memory.
//
// Thread-safe: each call takes its own pooled connection. Every database failure and every row
// that does not read as a negotiation is a Storage error; a failed call changes no row, except
// that set_status and set_status_if_unchanged have stored their change even when the returned row
// does not read.

#include <memory>
#include <optional>
#include <string_view>

#include "pg/pool.hpp"
#include "repositories/negotiation_repository.hpp"

namespace repositories {

class PgNegotiationRepository final : public NegotiationRepository {
 public:
  explicit PgNegotiationRepository(std::shared_ptr<pg::Pool> pool);

  // Stores `now` as creation and update time and the open key; the record's own updated_at and
  // reveal id are not written.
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
  std::shared_ptr<pg::Pool> pool_;
};

}  // namespace repositories
