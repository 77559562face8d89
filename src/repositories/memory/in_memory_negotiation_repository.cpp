/*
 * Keeps negotiations in one map behind a reader-writer lock and answers with copies of its
 * records. Changes to a stored record go through change_stored, which finds it under the write
 * lock, runs the given step on it in place and returns a copy of the result. Offers, accepts and
 * rejects leave their rules to the apply functions, so the steps here only bind the caller's
 * arguments.
 */
#include "repositories/memory/in_memory_negotiation_repository.hpp"

#include <mutex>

#include "repositories/negotiation_transitions.hpp"

namespace repositories {

using contract::NegotiationResponse;

RepositoryResult<NegotiationResponse> InMemoryNegotiationRepository::create(
    const NegotiationResponse& negotiation, std::string_view /*open_idempotency_key*/,
    std::string_view /*now*/) {
  std::unique_lock lock(mutex_);
  // try_emplace leaves an existing record as it is, so a second create with the same id is refused
  // and the first negotiation stays.
  const auto [stored, inserted] =
      negotiations_.try_emplace(negotiation.negotiation_id, negotiation);
  if (!inserted) return std::unexpected(negotiation_already_exists());
  return stored->second;
}

RepositoryResult<std::optional<NegotiationResponse>> InMemoryNegotiationRepository::get(
    std::string_view negotiation_id) {
  std::shared_lock lock(mutex_);
  const auto found = negotiations_.find(negotiation_id);
  if (found == negotiations_.end()) return std::nullopt;
  return found->second;
}

// The step gets a reference to the stored record and runs with the write lock held, so it must not
// call back into this repository, which would lock mutex_ again.
template <class Change>
RepositoryResult<NegotiationResponse> InMemoryNegotiationRepository::change_stored(
    std::string_view negotiation_id, Change change) {
  std::unique_lock lock(mutex_);
  const auto found = negotiations_.find(negotiation_id);
  if (found == negotiations_.end()) return std::unexpected(negotiation_not_found());
  // Nothing is rolled back here: a step that fails must do so before it writes to the record.
  if (auto changed = change(found->second); !changed) return std::unexpected(changed.error());
  return found->second;
}

RepositoryResult<NegotiationResponse> InMemoryNegotiationRepository::submit_offer(
    std::string_view negotiation_id, const contract::SubmitOfferRequest& offer,
    std::string_view actor_subject, std::string_view actor_role, std::string_view now) {
  // Tested before the lookup, so an invalid amount for an unknown id reports the amount and takes
  // no lock.
  if (!is_valid_offer_amount(offer.offer_amount)) return std::unexpected(invalid_offer_amount());
  return change_stored(negotiation_id, [&](NegotiationResponse& record) {
    return apply_offer(record, offer, actor_subject, actor_role, now);
  });
}

RepositoryResult<NegotiationResponse> InMemoryNegotiationRepository::accept(
    std::string_view negotiation_id, std::string_view idempotency_key,
    std::string_view actor_subject, std::string_view actor_role, std::string_view now) {
  // Lookup and change share one hold of the lock, so of two calls arriving together the second
  // works on what the first stored.
  return change_stored(negotiation_id, [&](NegotiationResponse& record) {
    return apply_accept(record, idempotency_key, actor_subject, actor_role, now);
  });
}

RepositoryResult<NegotiationResponse> InMemoryNegotiationRepository::reject(
    std::string_view negotiation_id, std::string_view idempotency_key,
    std::string_view actor_subject, std::string_view actor_role, std::string_view now) {
  return change_stored(negotiation_id, [&](NegotiationResponse& record) {
    return apply_reject(record, idempotency_key, actor_subject, actor_role, now);
  });
}

// Overwrites the status whatever it was, so an unknown id is the only error.
RepositoryResult<NegotiationResponse> InMemoryNegotiationRepository::set_status(
    std::string_view negotiation_id, contract::NegotiationStatus status, std::string_view now) {
  // The return type is spelled out because `return {}` gives the compiler nothing to deduce it
  // from.
  return change_stored(negotiation_id, [&](NegotiationResponse& record) -> RepositoryResult<void> {
    record.status = status;
    record.updated_at = now;
    return {};
  });
}

RepositoryResult<NegotiationResponse> InMemoryNegotiationRepository::set_status_if_unchanged(
    std::string_view negotiation_id, SeenNegotiation seen, contract::NegotiationStatus status,
    std::string_view now) {
  return change_stored(negotiation_id, [&](NegotiationResponse& record) -> RepositoryResult<void> {
    // The test and the write happen under the same lock, so no other change can come between them,
    // and a refused call leaves both status and updated_at as they were.
    if (!is_unchanged_since(record, seen, status)) return std::unexpected(negotiation_changed());
    record.status = status;
    record.updated_at = now;
    return {};
  });
}

}  // namespace repositories
