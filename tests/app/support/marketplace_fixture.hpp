/*
 * Runs the negotiation and contact-reveal operations against one in-memory state and lets a test
 * read that state back. A call goes from the test into Marketplace, which builds the request and
 * its fingerprint, and on into the operation, which works on backend.state; the readers at the end
 * of Marketplace look at the same state afterwards. Ids returned by one step are the input of the
 * next: a listing id for opening, a negotiation id for offers and reveal requests, a reveal id for
 * approval. The forwarding stores wrap a real store, so a test can change single calls while the
 * rest behave as before.
 */
#pragma once
// A small marketplace for the negotiation and contact-reveal operation tests: the in-memory back
// end with one seller's listings, the claims of the seller, a buyer agent, an outsider and an
// admin, and one call per operation with the fingerprint and time a tool body would pass.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/accept_negotiation.hpp"
#include "app/approve_contact_reveal.hpp"
#include "app/get_negotiation_status.hpp"
#include "app/open_negotiation.hpp"
#include "app/reject_negotiation.hpp"
#include "app/request_contact_reveal.hpp"
#include "app/submit_offer.hpp"
#include "app/support/backend_fixture.hpp"
#include "json/record.hpp"
#include "repositories/contact_reveal_repository.hpp"
#include "repositories/negotiation_repository.hpp"
#include "repositories/reservation_repository.hpp"
#include "services/idempotency.hpp"
#include "services/reservations.hpp"

namespace app::test_support {

// The defaults lie five minutes apart: open uses kNow, while offer, accept, reject and
// request_reveal use kLater. A time stored by the opening can so be told from one stored by a
// follow-up.
inline constexpr std::string_view kNow = "2026-03-01T10:00:00Z";
inline constexpr std::string_view kLater = "2026-03-01T10:05:00Z";
// Default of both seller() and add_listing(), which is what makes the default seller the owner of
// a default listing. Changing one of them without the other separates the two.
inline constexpr std::string_view kSellerAccount = "seller-acct-1";
inline constexpr std::string_view kBuyerAgent = "agent-1";

using services::Role;
using services::Scope;

// Passing another id changes the agent but not the subject. A test that needs two distinct
// subjects has to set sub on the returned copy, as admin() does.
inline services::Claims buyer_agent(std::string_view buyer_agent_id = kBuyerAgent) {
  return {.sub = "buyer-subject",
          .roles = {Role::BuyerNegotiator},
          .scopes = {Scope::NegotiationCreate, Scope::NegotiationRead,
                     Scope::NegotiationOfferSubmit, Scope::NegotiationRevealRequest},
          .buyer_agent_id = std::string(buyer_agent_id)};
}

// Has no NegotiationCreate scope, no buyer role and no buyer_agent_id. When these claims are given
// to Marketplace::open, the request still names kBuyerAgent, so it is complete and differs from a
// buyer's in the claims alone.
inline services::Claims seller(std::string_view seller_account_id = kSellerAccount) {
  return {.sub = "seller-subject",
          .roles = {Role::SellerNegotiator, Role::SellerContactRevealApprover},
          .scopes = {Scope::NegotiationRead, Scope::NegotiationOfferSubmit,
                     Scope::NegotiationRevealRequest, Scope::RevealApprove},
          .seller_account_id = std::string(seller_account_id)};
}

// Every negotiation role and scope, but neither the seller's account nor the buyer's agent.
inline services::Claims outsider() {
  // Since no negotiation role or scope is lacking, a refusal of these claims points to the
  // comparison of account and agent with those of the listing or negotiation, not to a role or
  // scope check.
  return {
      .sub = "outsider-subject",
      .roles = {Role::SellerNegotiator, Role::BuyerNegotiator, Role::SellerContactRevealApprover},
      .scopes = {Scope::NegotiationCreate, Scope::NegotiationRead, Scope::NegotiationOfferSubmit,
                 Scope::NegotiationRevealRequest, Scope::RevealApprove},
      .seller_account_id = std::string("seller-acct-other"),
      .buyer_agent_id = std::string("agent-other")};
}

// Starts from outsider() to keep its scopes and its foreign account and agent ids, and replaces
// just the subject and the roles. What these claims may do beyond the outsider's therefore comes
// from Role::Admin and not from owning something.
inline services::Claims admin() {
  services::Claims claims = outsider();
  claims.sub = "admin-subject";
  claims.roles = {Role::Admin};
  return claims;
}

// The error as one line, for comparing: "Repository NotFound: negotiation not found",
// "Authz MissingRole: ...", "Idempotency Conflict: ...", "Service Storage(...)".
inline std::string error_text(const services::AppError& error) {
  // The as_ accessors serve as type tests: the first one that gives a non-null pointer decides the
  // prefix. An error of another kind ends as "other error", so a comparison still fails with
  // readable text.
  if (const auto* e = error.as_repository()) return "Repository " + e->to_string();
  if (const auto* e = error.as_authz()) return "Authz " + e->to_string();
  if (const auto* e = error.as_idempotency()) {
    return "Idempotency " + std::string(services::debug_name(e->kind)) + ": " + e->message;
  }
  if (const auto* e = error.as_service()) return "Service " + e->debug_text();
  return "other error";
}

// Lets one string comparison cover both outcomes, for example EXPECT_EQ(error_text(result),
// "success"), which prints the error when it fails. The value of a successful result is dropped,
// so check it separately.
template <class T>
std::string error_text(const services::AppResult<T>& result) {
  return result ? "success" : error_text(result.error());
}

// Serves the listings of the real store, with the status of some replaced, so that a test can
// put a listing in any status.
class ListingStatusOverride final : public repositories::ListingRepository {
 public:
  // Shares the inner store instead of copying it, so a listing inserted directly into that store
  // later is visible here too.
  explicit ListingStatusOverride(std::shared_ptr<repositories::ListingRepository> inner)
      : inner_(std::move(inner)) {}

  // Accepts an id without checking that the listing exists, and a second call for the same id
  // replaces the first. The inner store keeps its own status, so code that reads it directly does
  // not see the override.
  void set_status(std::string_view listing_id, contract::ListingStatus status) {
    std::scoped_lock lock(mutex_);
    overrides_.insert_or_assign(std::string(listing_id), status);
  }

  repositories::RepositoryResult<contract::ListingSummary> insert(
      const contract::CreateListingRequest& request) override {
    return inner_->insert(request);
  }
  repositories::RepositoryResult<std::optional<contract::ListingSummary>> get(
      std::string_view listing_id) override {
    // The inner store is called before the lock is taken, so mutex_ is held for the map look-up
    // alone and not across a call into another store.
    auto found = inner_->get(listing_id);
    std::scoped_lock lock(mutex_);
    // A false found is a repository error and an empty *found is an unknown id; both pass through
    // unchanged. Otherwise the status is replaced in the local result: an active listing set to
    // Sold comes back as sold, with its other fields as stored.
    if (found && *found) {
      // The map compares std::string keys without a transparent comparator, so the string_view has
      // to become a string for the look-up.
      if (const auto o = overrides_.find(std::string(listing_id)); o != overrides_.end()) {
        (*found)->status = o->second;
      }
    }
    return found;
  }
  // Overrides do not reach search: the inner store matches and returns listings by the status it
  // holds itself. Use get to observe a status given to set_status.
  repositories::RepositoryResult<contract::SearchResponse> search(
      const contract::SearchRequest& request) override {
    return inner_->search(request);
  }

 private:
  std::shared_ptr<repositories::ListingRepository> inner_;
  std::mutex mutex_;
  std::map<std::string, contract::ListingStatus> overrides_;  // guarded by mutex_
};

// Passes every call on to the real store; a test's stand-in overrides the calls it changes.
class ForwardingNegotiations : public repositories::NegotiationRepository {
 public:
  // The inner store must not be null, because the methods dereference it without a check.
  explicit ForwardingNegotiations(std::shared_ptr<repositories::NegotiationRepository> inner)
      : inner_(std::move(inner)) {}

  repositories::RepositoryResult<contract::NegotiationResponse> create(
      const contract::NegotiationResponse& n, std::string_view key, std::string_view now) override {
    return inner_->create(n, key, now);
  }
  repositories::RepositoryResult<std::optional<contract::NegotiationResponse>> get(
      std::string_view id) override {
    return inner_->get(id);
  }
  repositories::RepositoryResult<contract::NegotiationResponse> submit_offer(
      std::string_view id, const contract::SubmitOfferRequest& offer, std::string_view subject,
      std::string_view role, std::string_view now) override {
    return inner_->submit_offer(id, offer, subject, role, now);
  }
  repositories::RepositoryResult<contract::NegotiationResponse> accept(
      std::string_view id, std::string_view key, std::string_view subject, std::string_view role,
      std::string_view now) override {
    return inner_->accept(id, key, subject, role, now);
  }
  repositories::RepositoryResult<contract::NegotiationResponse> reject(
      std::string_view id, std::string_view key, std::string_view subject, std::string_view role,
      std::string_view now) override {
    return inner_->reject(id, key, subject, role, now);
  }
  repositories::RepositoryResult<contract::NegotiationResponse> set_status(
      std::string_view id, contract::NegotiationStatus status, std::string_view now) override {
    return inner_->set_status(id, status, now);
  }
  repositories::RepositoryResult<contract::NegotiationResponse> set_status_if_unchanged(
      std::string_view id, repositories::SeenNegotiation seen, contract::NegotiationStatus status,
      std::string_view now) override {
    return inner_->set_status_if_unchanged(id, seen, status, now);
  }

 protected:
  // Protected so that an override can still reach the real store, for instance to let a write
  // through and then report a failure.
  std::shared_ptr<repositories::NegotiationRepository> inner_;
};

// Passes every call on to the real lease store; a test's stand-in overrides the calls it changes.
class ForwardingLeases : public repositories::ReservationRepository {
 public:
  // Shared ownership lets a test put this wrapper in place of the store it wraps: the real store
  // stays alive through inner_.
  explicit ForwardingLeases(std::shared_ptr<repositories::ReservationRepository> inner)
      : inner_(std::move(inner)) {}

  repositories::RepositoryResult<repositories::ReservationLease> create_lease(
      repositories::LeaseListingId listing_id, repositories::LeaseNegotiationId negotiation_id,
      std::string_view reserved_by, std::string_view now, std::int64_t ttl_seconds) override {
    return inner_->create_lease(listing_id, negotiation_id, reserved_by, now, ttl_seconds);
  }
  repositories::RepositoryResult<std::optional<repositories::ReservationLease>> get_active_lease(
      std::string_view listing_id) override {
    return inner_->get_active_lease(listing_id);
  }
  repositories::RepositoryResult<std::optional<repositories::ReservationLease>> cancel_lease(
      std::string_view lease_id, std::string_view now) override {
    return inner_->cancel_lease(lease_id, now);
  }

 protected:
  std::shared_ptr<repositories::ReservationRepository> inner_;
};

// Passes every call on to the real reveal store; a test's stand-in overrides the calls it changes.
class ForwardingReveals : public repositories::ContactRevealRepository {
 public:
  explicit ForwardingReveals(std::shared_ptr<repositories::ContactRevealRepository> inner)
      : inner_(std::move(inner)) {}

  repositories::RepositoryResult<contract::ContactRevealResponse> request(
      std::string_view negotiation_id, repositories::SeenNegotiation seen,
      std::string_view buyer_agent_id, std::string_view key, std::string_view now) override {
    return inner_->request(negotiation_id, seen, buyer_agent_id, key, now);
  }
  repositories::RepositoryResult<contract::ContactRevealResponse> approve(
      std::string_view reveal_id, std::string_view now) override {
    return inner_->approve(reveal_id, now);
  }
  repositories::RepositoryResult<std::optional<contract::ContactRevealResponse>> get(
      std::string_view reveal_id) override {
    return inner_->get(reveal_id);
  }
  repositories::RepositoryResult<std::optional<contract::ContactRevealResponse>> get_by_negotiation(
      std::string_view negotiation_id) override {
    return inner_->get_by_negotiation(negotiation_id);
  }

 protected:
  std::shared_ptr<repositories::ContactRevealRepository> inner_;
};

// A fingerprint that differs whenever the request does, as the tool bodies' do.
inline std::string offer_fingerprint(std::string_view negotiation_id,
                                     const contract::SubmitOfferRequest& request) {
  // The request text carries the amount and the currency along with the key, so one key used at
  // 850 and then at 900 gives two fingerprints. That lets a test reuse a key for a changed
  // request.
  return std::string(negotiation_id) + " " + json::to_compact_text(request);
}
// These operations take nothing from the caller but the negotiation and the key, so the two
// suffice: "neg_1" and "k" give "neg_1 k". Accept and reject with the same key share that text;
// the operation name is a separate part of the record look-up.
inline std::string key_fingerprint(std::string_view negotiation_id, std::string_view key) {
  return std::string(negotiation_id) + " " + std::string(key);
}

// Keeps no ids or results of the calls, so a test holds on to what they return. Failures of the
// operations are handed back as they are, which lets a test check a refusal as easily as a
// success.
struct Marketplace {
  Marketplace() : backend(make_backend()) {
    listings = std::make_shared<ListingStatusOverride>(backend.state.listing_repository);
    // The wrapper takes the place of search_service, while listing_repository remains the plain
    // store. Both rest on the same data, so a listing inserted through the repository is found
    // through the wrapper, and a status override shows up just for readers that go through
    // search_service.
    backend.state.search_service = listings;
  }

  // A new active listing of the seller; its id.
  std::string add_listing(std::string_view title = "Laptop",
                          std::string_view owner_id = kSellerAccount) {
    // Inserts straight into the repository, so no claims are involved. The result is dereferenced
    // at once, which means the insert has to succeed.
    return backend.state.listing_repository->insert(create_request("listing-key", owner_id, title))
        ->listing_id;
  }

  services::AppResult<contract::NegotiationResponse> open(const services::Claims& claims,
                                                          std::string_view listing_id,
                                                          double amount, std::string_view key,
                                                          std::string_view now = kNow,
                                                          std::string_view currency = "USD") {
    // The agent named in the request follows the claims, so a buyer or an outsider names itself.
    // To name an agent other than the caller's, build the request by hand and use the other
    // overload.
    const contract::OpenNegotiationRequest request{
        .listing_id = std::string(listing_id),
        .buyer_agent_id = claims.buyer_agent_id.value_or(std::string(kBuyerAgent)),
        .offer_currency = std::string(currency),
        .offer_amount = amount,
        .idempotency_key = std::string(key)};
    return open(claims, request, now);
  }
  // Takes the request as it stands, for field combinations the shorter overload cannot produce.
  // Deriving the fingerprint here keeps it in step with the request when a test changes a field.
  services::AppResult<contract::NegotiationResponse> open(
      const services::Claims& claims, const contract::OpenNegotiationRequest& request,
      std::string_view now = kNow) {
    return app::open_negotiation(backend.state, claims, request,
                                 contract::fingerprint_text(request), now);
  }

  // The time is not part of the fingerprint, so repeating an offer with the same amount, currency
  // and key is the same request even at a later now.
  services::AppResult<contract::NegotiationResponse> offer(const services::Claims& claims,
                                                           std::string_view negotiation_id,
                                                           double amount, std::string_view key,
                                                           std::string_view now = kLater,
                                                           std::string_view currency = "USD") {
    const contract::SubmitOfferRequest request{.offer_currency = std::string(currency),
                                               .offer_amount = amount,
                                               .idempotency_key = std::string(key)};
    return app::submit_offer(backend.state, claims, negotiation_id, request,
                             offer_fingerprint(negotiation_id, request), now);
  }

  // The fingerprint holds nothing beyond the id and the key, so repeating a key on one negotiation
  // gives an equal fingerprint. To get the same key with a different fingerprint, use it on two
  // negotiations.
  services::AppResult<contract::NegotiationResponse> accept(const services::Claims& claims,
                                                            std::string_view negotiation_id,
                                                            std::string_view key,
                                                            std::string_view now = kLater) {
    return app::accept_negotiation(backend.state, claims, negotiation_id, key,
                                   key_fingerprint(negotiation_id, key), now);
  }

  services::AppResult<contract::NegotiationResponse> reject(const services::Claims& claims,
                                                            std::string_view negotiation_id,
                                                            std::string_view key,
                                                            std::string_view now = kLater) {
    return app::reject_negotiation(backend.state, claims, negotiation_id, key,
                                   key_fingerprint(negotiation_id, key), now);
  }

  // Goes through the operation with the caller's claims, so it suits tests of who may read a
  // negotiation; stored() takes no claims.
  services::AppResult<contract::NegotiationResponse> status(const services::Claims& claims,
                                                            std::string_view negotiation_id) {
    return app::get_negotiation_status(backend.state, claims, negotiation_id);
  }

  services::AppResult<contract::ContactRevealResponse> request_reveal(
      const services::Claims& claims, std::string_view negotiation_id, std::string_view key,
      std::string_view now = kLater) {
    return app::request_contact_reveal(backend.state, claims, negotiation_id,
                                       {.idempotency_key = std::string(key)},
                                       key_fingerprint(negotiation_id, key), now);
  }

  // Takes the id of the reveal, not of the negotiation. No time is passed, so a test cannot count
  // on kNow or kLater in what the approval stores.
  services::AppResult<contract::ContactRevealResponse> approve(const services::Claims& claims,
                                                               std::string_view reveal_id) {
    return app::approve_contact_reveal(backend.state, claims, reveal_id);
  }

  // The stored negotiation, untouched by the status operation's lease and reveal look-ups.
  contract::NegotiationResponse stored(std::string_view negotiation_id) {
    // The first dereference takes the value out of the repository result and the second out of the
    // optional. Both must be filled, so call this just for a negotiation known to exist.
    return **backend.state.negotiation_repository->get(negotiation_id);
  }

  std::optional<repositories::ReservationLease> active_lease(std::string_view listing_id) {
    // One dereference removes the repository result, which must be a success. The optional is left
    // for the test: empty means that the listing has no active lease.
    return *services::reservations::get_active_lease(*backend.state.reservation_repository,
                                                     listing_id);
  }

  std::optional<services::IdempotencyRecord> idempotency_record(std::string_view subject,
                                                                std::string_view operation,
                                                                std::string_view key) {
    // The three parts together name a record, so the same key under another subject or operation
    // is a different look-up.
    return backend.state.idempotency_store->get(
        {.actor_subject = subject, .operation = operation, .idempotency_key = key});
  }

  // Returned by value, so a list taken before a call stays as it was and can be compared with one
  // taken afterwards.
  std::vector<repositories::AuditEvent> audit_events() const {
    return backend.audit_events->events();
  }
  std::vector<repositories::OutboxEvent> outbox_events() const {
    return backend.outbox_events->events();
  }

  Backend backend;
  // The same object as backend.state.search_service, kept under its own type so that tests can
  // reach set_status.
  std::shared_ptr<ListingStatusOverride> listings;
};

// A marketplace with one listing and the buyer agent's negotiation on it.
struct OpenedNegotiation {
  // The key "open-1", the amount 850.0 USD and the time kNow are fixed. A test that repeats this
  // opening passes the same values, and one that wants a fresh opening picks another key.
  OpenedNegotiation() {
    listing_id = market.add_listing();
    auto opened = market.open(buyer_agent(), listing_id, 850.0, "open-1");
    // Dereferenced without a check: the fixture relies on the default buyer being able to open on
    // a fresh listing.
    negotiation_id = opened->negotiation_id;
  }

  Marketplace market;
  std::string listing_id;
  std::string negotiation_id;
};

}  // namespace app::test_support
