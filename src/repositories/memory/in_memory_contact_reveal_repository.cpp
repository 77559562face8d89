/*
 * Keeps contact reveals in step with the status of their negotiations. A request moves the
 * negotiation to ContactRequested, then returns its reveal or creates a pending one; an approval
 * moves it to ContactRevealed, then marks the reveal Approved. Both hold this store's write lock
 * across the two changes and move the negotiation first, so a refused move leaves the reveals
 * untouched.
 */
#include "repositories/memory/in_memory_contact_reveal_repository.hpp"

#include <mutex>
#include <utility>

#include "repositories/numbered_id.hpp"

namespace repositories {

InMemoryContactRevealRepository::InMemoryContactRevealRepository(
    std::shared_ptr<NegotiationRepository> negotiations)
    : negotiations_(std::move(negotiations)) {}

// The pointer leads into reveals_, so callers copy what they need before they release the lock.
const ContactReveal* InMemoryContactRevealRepository::reveal_of(
    std::string_view negotiation_id) const {
  const auto entry = reveal_by_negotiation_.find(negotiation_id);
  if (entry == reveal_by_negotiation_.end()) return nullptr;
  const auto reveal = reveals_.find(entry->second);
  return reveal == reveals_.end() ? nullptr : &reveal->second;
}

RepositoryResult<contract::ContactRevealResponse> InMemoryContactRevealRepository::request(
    std::string_view negotiation_id, SeenNegotiation seen, std::string_view buyer_agent_id,
    std::string_view request_idempotency_key, std::string_view now) {
  std::unique_lock lock(mutex_);
  // The negotiation store gets `seen` along with the new status, so a stale request fails before
  // any reveal is looked up or a number drawn.
  const auto moved = negotiations_->set_status_if_unchanged(
      negotiation_id, seen, contract::NegotiationStatus::ContactRequested, now);
  if (!moved) return std::unexpected(moved.error());
  // A repeated request gets the stored reveal whatever its status; the new buyer, idempotency key
  // and time do not reach it.
  if (const ContactReveal* existing = reveal_of(negotiation_id)) return existing->to_response();

  // Only the 2^64th reveal could fail here, after the move.
  const auto number = next_reveal_number_.draw();
  if (!number) return std::unexpected(RepositoryError::storage("contact reveal id overflow"));
  ContactReveal reveal{
      .reveal_id = numbered_id("rev_", *number),
      .negotiation_id = std::string(negotiation_id),
      .listing_id = moved->listing_id,
      .buyer_agent_id = std::string(buyer_agent_id),
      .request_idempotency_key = std::string(request_idempotency_key),
      .reveal_status = contract::RevealStatus::Pending,
      .revealed_phone_reference = std::nullopt,
      .expires_at = std::string(now) + "+900s",
      .approved_at = std::nullopt,
      .created_at = std::string(now),
      .updated_at = std::string(now),
  };
  // Built before reveal is moved into the map below.
  auto response = reveal.to_response();
  reveal_by_negotiation_.insert_or_assign(reveal.negotiation_id, reveal.reveal_id);
  // The key is a string of its own, so it does not matter whether the map reads the key before or
  // after reveal is moved from.
  std::string reveal_id = reveal.reveal_id;
  reveals_.insert_or_assign(std::move(reveal_id), std::move(reveal));
  return response;
}

RepositoryResult<contract::ContactRevealResponse> InMemoryContactRevealRepository::approve(
    std::string_view reveal_id, std::string_view now) {
  std::unique_lock lock(mutex_);
  const auto found = reveals_.find(reveal_id);
  if (found == reveals_.end()) {
    return std::unexpected(RepositoryError::not_found("contact reveal not found"));
  }
  ContactReveal& reveal = found->second;
  // Approval cannot be repeated: a second call for the same reveal is a conflict and does not
  // return the first answer.
  if (reveal.reveal_status != contract::RevealStatus::Pending) {
    return std::unexpected(RepositoryError::conflict("contact reveal is not pending"));
  }
  // Unlike request, this passes no seen state to compare. If the move fails, the reveal is still
  // Pending and can be approved later.
  if (const auto moved = negotiations_->set_status(
          reveal.negotiation_id, contract::NegotiationStatus::ContactRevealed, now);
      !moved) {
    return std::unexpected(moved.error());
  }
  reveal.reveal_status = contract::RevealStatus::Approved;
  reveal.revealed_phone_reference = std::string(kRevealedPhoneReference);
  reveal.approved_at = std::string(now);
  reveal.updated_at = now;
  return reveal.to_response();
}

RepositoryResult<std::optional<contract::ContactRevealResponse>>
InMemoryContactRevealRepository::get(std::string_view reveal_id) {
  std::shared_lock lock(mutex_);
  const auto found = reveals_.find(reveal_id);
  if (found == reveals_.end()) return std::nullopt;
  return found->second.to_response();
}

RepositoryResult<std::optional<contract::ContactRevealResponse>>
InMemoryContactRevealRepository::get_by_negotiation(std::string_view negotiation_id) {
  std::shared_lock lock(mutex_);
  const ContactReveal* reveal = reveal_of(negotiation_id);
  if (reveal == nullptr) return std::nullopt;
  return reveal->to_response();
}

}  // namespace repositories
