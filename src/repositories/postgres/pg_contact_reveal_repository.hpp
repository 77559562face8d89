#pragma once
// Contact reveals in PostgreSQL: rows of contact_reveals, numbered by the sequence
// contact_reveal_id_seq. Each write is one transaction with its change of the negotiations row,
// which it locks first. A reveal can only be requested for a negotiation that has a row in
// reservation_leases (active or cancelled): that row gives the reveal's listing. The negotiation's
// row lock makes concurrent requests for one negotiation run one after another, so the first
// creates the reveal and the later ones return it. Approval locks the negotiation's row and then
// the reveal's, so of concurrent approvals one succeeds and the others meet "contact reveal is not
// pending".
// Times are written from the caller's text as timestamptz and read back as UTC with whole
// seconds and a trailing "Z"; the expiry, 900 seconds after the request, is never enforced.
//
// Thread-safe: each call takes its own pooled connection. Every database failure is a Storage
// error, and so is a stored status outside the four ("invalid reveal status"). A failed request
// or approval stores nothing, though a drawn reveal number stays used; a new reveal or an
// approval whose returned row does not read has been stored all the same.

#include <memory>
#include <optional>
#include <string_view>

#include "pg/pool.hpp"
#include "repositories/contact_reveal_repository.hpp"

namespace repositories {

class PgContactRevealRepository final : public ContactRevealRepository {
 public:
  explicit PgContactRevealRepository(std::shared_ptr<pg::Pool> pool);

  [[nodiscard]] RepositoryResult<contract::ContactRevealResponse> request(
      std::string_view negotiation_id, SeenNegotiation seen, std::string_view buyer_agent_id,
      std::string_view request_idempotency_key, std::string_view now) override;
  [[nodiscard]] RepositoryResult<contract::ContactRevealResponse> approve(
      std::string_view reveal_id, std::string_view now) override;
  [[nodiscard]] RepositoryResult<std::optional<contract::ContactRevealResponse>> get(
      std::string_view reveal_id) override;
  // Should a negotiation have several reveals (written by something else), the first row the
  // database returns.
  [[nodiscard]] RepositoryResult<std::optional<contract::ContactRevealResponse>> get_by_negotiation(
      std::string_view negotiation_id) override;

 private:
  std::shared_ptr<pg::Pool> pool_;
};

}  // namespace repositories
