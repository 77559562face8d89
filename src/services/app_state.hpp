#pragma once
// The back end as the operations see it: the stores of one process, built once at start and
// shared by every tool call. Read-only after it is built; each store guards its own data.

#include <memory>

#include "repositories/audit_event_repository.hpp"
#include "repositories/contact_reveal_repository.hpp"
#include "repositories/lease_releaser.hpp"
#include "repositories/listing_repository.hpp"
#include "repositories/negotiation_repository.hpp"
#include "repositories/outbox_event_repository.hpp"
#include "repositories/reservation_repository.hpp"
#include "repositories/seller_account_repository.hpp"
#include "services/idempotency_store.hpp"

namespace services {

// The in-memory and the PostgreSQL back end fill the same members in this order.
struct AppState {
  // create_listing inserts through it.
  std::shared_ptr<repositories::ListingRepository> listing_repository;
  // The listing look-ups and search_listings; the same store as listing_repository.
  std::shared_ptr<repositories::ListingRepository> search_service;
  // agent_query's searches; the same store again.
  std::shared_ptr<repositories::ListingRepository> agent_search_service;
  // In memory with either back end.
  std::shared_ptr<IdempotencyStore> idempotency_store;
  std::shared_ptr<repositories::ReservationRepository> reservation_repository;
  std::shared_ptr<repositories::ContactRevealRepository> contact_reveal_repository;
  std::shared_ptr<repositories::NegotiationRepository> negotiation_repository;
  std::shared_ptr<repositories::AuditEventRepository> audit_event_repository;
  std::shared_ptr<repositories::OutboxEventRepository> outbox_event_repository;
  std::shared_ptr<repositories::SellerAccountRepository> seller_account_repository;
  // Frees the listing of a lease that an open_negotiation or a reject_negotiation call left
  // active when it ended at its deadline or failed.
  std::shared_ptr<repositories::LeaseReleaser> lease_releaser;
  // Whether an operation may wait on something outside the process, a database connection or a
  // lock held by another session: never with the in-memory stores.
  bool operations_may_wait = false;
};

// A new back end of empty in-memory stores: no listings and no seller accounts, so the listing
// quota never applies. Everything in it is lost when the process ends.
AppState in_memory_backend();

}  // namespace services
