/*
 * Builds the application state that operations run on and keeps the concrete stores at hand beside
 * it. An operation writes through the state's repository handles, and a test reads the same
 * objects through the typed pointers. The helpers for accounts, claims and requests supply
 * matching inputs, while the failing audit store and the manual clock let a test bring about an
 * error or the passing of time.
 */
#pragma once
// An in-memory back end for the operation tests, with typed handles on the stores the tests
// look into and a seller-account store seeded with the accounts a test needs.

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "contract/listing_payload.hpp"
#include "contract/requests.hpp"
#include "repositories/audit_event_repository.hpp"
#include "repositories/memory/in_memory_audit_event_repository.hpp"
#include "repositories/memory/in_memory_outbox_event_repository.hpp"
#include "repositories/memory/in_memory_seller_account_repository.hpp"
#include "repositories/seller_account.hpp"
#include "services/app_state.hpp"
#include "services/claims.hpp"
#include "services/rate_limiter.hpp"
#include "support/laptop_listing.hpp"

namespace app::test_support {

// The typed pointers share ownership with the handles in state. A test that puts another
// repository into state breaks that link: the typed pointer goes on showing the old store, which
// then receives nothing more.
struct Backend {
  services::AppState state;
  std::shared_ptr<repositories::InMemorySellerAccountRepository> seller_accounts;
  std::shared_ptr<repositories::InMemoryAuditEventRepository> audit_events;
  std::shared_ptr<repositories::InMemoryOutboxEventRepository> outbox_events;
};

inline Backend make_backend(std::vector<repositories::SellerAccount> accounts = {}) {
  Backend backend{
      .state = services::in_memory_backend(),
      .seller_accounts =
          std::make_shared<repositories::InMemorySellerAccountRepository>(std::move(accounts)),
      .audit_events = std::make_shared<repositories::InMemoryAuditEventRepository>(),
      .outbox_events = std::make_shared<repositories::InMemoryOutboxEventRepository>()};
  // The state arrives with repositories of its own. Without these three assignments operations
  // would write to those, and the typed pointers would show empty stores and unused accounts.
  backend.state.seller_account_repository = backend.seller_accounts;
  backend.state.audit_event_repository = backend.audit_events;
  backend.state.outbox_event_repository = backend.outbox_events;
  return backend;
}

// The account is always active, and trust_level is taken as given without a check, so a test can
// pass whatever level it needs.
inline repositories::SellerAccount seller_account(std::string_view seller_account_id,
                                                  std::string_view owner_id,
                                                  std::string_view trust_level) {
  repositories::SellerAccount account;
  account.seller_account_id = seller_account_id;
  account.owner_id = owner_id;
  account.trust_level = trust_level;
  account.status = "active";
  return account;
}

// A seller who may create listings for its own account.
inline services::Claims seller_claims(std::string_view seller_account_id) {
  // Only the account id varies. Two sellers made here share the subject seller-subject, so
  // anything kept per subject, such as idempotency keys, is common to both.
  return {.sub = "seller-subject",
          .roles = {services::Role::SellerListingWriter},
          .scopes = {services::Scope::ListingCreate, services::Scope::ListingRead,
                     services::Scope::ListingSearch},
          .seller_account_id = std::string(seller_account_id)};
}

// A buyer who may read and search listings.
inline services::Claims buyer_claims() {
  // ListingCreate is left out and no seller account is set, so these claims differ from a seller's
  // in role, scope and ownership.
  return {.sub = "buyer-subject",
          .roles = {services::Role::BuyerSearcher},
          .scopes = {services::Scope::ListingRead, services::Scope::ListingSearch}};
}

using ::test_support::laptop_payload;

inline contract::CreateListingRequest create_request(std::string_view key,
                                                     std::string_view owner_id,
                                                     std::string_view title) {
  return {.idempotency_key = std::string(key), .listing = laptop_payload(owner_id, title)};
}

// An audit trail whose store has failed: every append is a Storage error.
class FailingAuditEvents final : public repositories::AuditEventRepository {
 public:
  // The event is dropped, and the message is fixed so that a test can compare the whole error
  // text.
  repositories::RepositoryResult<void> append(repositories::AuditEvent) override {
    return std::unexpected(repositories::RepositoryError::storage("audit table is gone"));
  }
};

// A rate limiter whose clock the test moves.
class ManualClockLimiter {
 public:
  // The clock captures this, so the object has to stay where it was built; a copied or moved
  // limiter would go on reading the time of the original object. Since now_ is read whenever the
  // clock is called, advance takes effect without telling the limiter.
  ManualClockLimiter() : limiter_([this] { return now_; }) {}

  services::RateLimiter& limiter() { return limiter_; }
  // Time stands still between calls to advance, so all requests made in between fall on the same
  // instant.
  void advance(std::chrono::seconds by) { now_ += by; }

 private:
  // Must stay declared before limiter_: members are initialized in declaration order, so the clock
  // already has a value if the limiter reads it while being constructed. Starting 1000 hours in
  // leaves room to subtract a period without going below zero.
  std::chrono::steady_clock::time_point now_{std::chrono::hours(1000)};
  services::RateLimiter limiter_;
};

}  // namespace app::test_support
