/*
 * Builds a back end out of in-memory stores. Stores that have to work on the same data are created
 * first under a name, then handed both to their own member and to the stores that depend on them.
 * The others are created in place, as nothing else here needs them.
 */
#include "services/app_state.hpp"

#include "repositories/memory/in_memory_audit_event_repository.hpp"
#include "repositories/memory/in_memory_contact_reveal_repository.hpp"
#include "repositories/memory/in_memory_lease_releaser.hpp"
#include "repositories/memory/in_memory_listing_repository.hpp"
#include "repositories/memory/in_memory_negotiation_repository.hpp"
#include "repositories/memory/in_memory_outbox_event_repository.hpp"
#include "repositories/memory/in_memory_reservation_repository.hpp"
#include "repositories/memory/in_memory_seller_account_repository.hpp"

namespace services {

AppState in_memory_backend() {
  // Fills three members, so a listing inserted through listing_repository can be found through
  // both search members.
  const auto listings = std::make_shared<repositories::InMemoryListingRepository>();
  const auto leases = std::make_shared<repositories::InMemoryReservationRepository>();
  const auto negotiations = std::make_shared<repositories::InMemoryNegotiationRepository>();
  // Designated initializers must follow AppState's member order. operations_may_wait is not named
  // and so keeps its default, false.
  return {
      .listing_repository = listings,
      .search_service = listings,
      .agent_search_service = listings,
      .idempotency_store = std::make_shared<IdempotencyStore>(),
      .reservation_repository = leases,
      .contact_reveal_repository =
          std::make_shared<repositories::InMemoryContactRevealRepository>(negotiations),
      .negotiation_repository = negotiations,
      .audit_event_repository = std::make_shared<repositories::InMemoryAuditEventRepository>(),
      .outbox_event_repository = std::make_shared<repositories::InMemoryOutboxEventRepository>(),
      .seller_account_repository =
          std::make_shared<repositories::InMemorySellerAccountRepository>(),
      .lease_releaser = std::make_shared<repositories::InMemoryLeaseReleaser>(negotiations, leases),
  };
}

}  // namespace services
