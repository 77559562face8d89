#pragma once
// The contact-reveal store of the in-memory back end.

#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <string>

#include "repositories/contact_reveal_repository.hpp"
#include "repositories/memory/sequence_counter.hpp"
#include "repositories/memory/text_map.hpp"
#include "repositories/negotiation_repository.hpp"

namespace repositories {

// Every reveal by id and, per negotiation, the id of its one reveal, behind one reader-writer
// lock. A write changes its negotiation's status in `negotiations` while it holds that lock, so
// the lock order is this store's, then the negotiation store's: the negotiation store must never
// call into this one. A reveal's listing is its negotiation's. Expiry is the request time text
// followed by "+900s" and is never enforced.
class InMemoryContactRevealRepository final : public ContactRevealRepository {
 public:
  explicit InMemoryContactRevealRepository(std::shared_ptr<NegotiationRepository> negotiations);

  [[nodiscard]] RepositoryResult<contract::ContactRevealResponse> request(
      std::string_view negotiation_id, SeenNegotiation seen, std::string_view buyer_agent_id,
      std::string_view request_idempotency_key, std::string_view now) override;
  [[nodiscard]] RepositoryResult<contract::ContactRevealResponse> approve(
      std::string_view reveal_id, std::string_view now) override;
  [[nodiscard]] RepositoryResult<std::optional<contract::ContactRevealResponse>> get(
      std::string_view reveal_id) override;
  [[nodiscard]] RepositoryResult<std::optional<contract::ContactRevealResponse>> get_by_negotiation(
      std::string_view negotiation_id) override;

 private:
  // The negotiation's reveal, or nullptr; requires mutex_.
  const ContactReveal* reveal_of(std::string_view negotiation_id) const;

  const std::shared_ptr<NegotiationRepository> negotiations_;
  std::shared_mutex mutex_;
  TextMap<ContactReveal> reveals_;                     // by reveal id; guarded by mutex_
  TextMap<std::string> reveal_by_negotiation_;         // guarded by mutex_
  SequenceCounter<std::uint64_t> next_reveal_number_;  // drawn under mutex_, in creation order
};

}  // namespace repositories
