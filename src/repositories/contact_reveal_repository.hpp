#pragma once
// Contact reveals: within a negotiation, the request to learn the seller's phone contact and
// whether it was approved. A negotiation has at most one reveal.

#include <optional>
#include <string>
#include <string_view>

#include "contract/contact_reveal_response.hpp"
#include "contract/enumerations.hpp"
#include "repositories/negotiation_repository.hpp"
#include "repositories/repository_error.hpp"

namespace repositories {

inline constexpr std::string_view kRevealedPhoneReference = "phone_ref_stub";

// A reveal as the stores keep it; only its response form leaves the store.
struct ContactReveal {
  std::string reveal_id;  // "rev_000001"
  std::string negotiation_id;
  std::string listing_id;
  std::string buyer_agent_id;
  std::string request_idempotency_key;
  contract::RevealStatus reveal_status{};
  std::optional<std::string> revealed_phone_reference;
  std::optional<std::string> expires_at;
  std::optional<std::string> approved_at;
  std::string created_at;
  std::string updated_at;

  contract::ContactRevealResponse to_response() const;

  friend bool operator==(const ContactReveal&, const ContactReveal&) = default;
};

// Implemented in memory and in PostgreSQL. The store checks no rights; the operations do that
// first. Each write changes the reveal and its negotiation's status as one step, so that no other
// call sees one change without the other, and a failed write changes neither. Safe to call from
// many threads at once.
class ContactRevealRepository {
 public:
  virtual ~ContactRevealRepository() = default;

  // The negotiation's reveal: the existing one unchanged, whatever its state, or a new pending
  // one; and the negotiation set contact_requested as NegotiationRepository::
  // set_status_if_unchanged does from `seen`, whose failures (NotFound "negotiation not found",
  // Conflict "negotiation changed since it was read") come first. PostgreSQL: NotFound
  // "negotiation not found" also when the negotiation has no lease row.
  [[nodiscard]] virtual RepositoryResult<contract::ContactRevealResponse> request(
      std::string_view negotiation_id, SeenNegotiation seen, std::string_view buyer_agent_id,
      std::string_view request_idempotency_key, std::string_view now) = 0;

  // Approves a pending reveal and sets its negotiation contact_revealed as
  // NegotiationRepository::set_status does, in any state. NotFound "contact reveal not found",
  // Conflict "contact reveal is not pending", NotFound "negotiation not found".
  [[nodiscard]] virtual RepositoryResult<contract::ContactRevealResponse> approve(
      std::string_view reveal_id, std::string_view now) = 0;

  [[nodiscard]] virtual RepositoryResult<std::optional<contract::ContactRevealResponse>> get(
      std::string_view reveal_id) = 0;

  [[nodiscard]] virtual RepositoryResult<std::optional<contract::ContactRevealResponse>>
  get_by_negotiation(std::string_view negotiation_id) = 0;
};

}  // namespace repositories
