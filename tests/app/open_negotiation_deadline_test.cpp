// open_negotiation abandoned at the call's deadline while its negotiation is being stored: the
// listing must not stay reserved for a negotiation that does not exist.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "app/open_negotiation.hpp"
#include "app/support/marketplace_fixture.hpp"
#include "deadline/deadline.hpp"

namespace {

using namespace std::chrono_literals;
using app::test_support::buyer_agent;
using app::test_support::ForwardingNegotiations;
using app::test_support::Marketplace;
using Clock = std::chrono::steady_clock;

// Storing the negotiation ends at the call's deadline, after the store took it or before.
class AbandonedCreate final : public ForwardingNegotiations {
 public:
  AbandonedCreate(std::shared_ptr<repositories::NegotiationRepository> inner, bool stored_first)
      : ForwardingNegotiations(std::move(inner)), stored_first_(stored_first) {}

  repositories::RepositoryResult<contract::NegotiationResponse> create(
      const contract::NegotiationResponse& n, std::string_view key, std::string_view now) override {
    if (stored_first_) static_cast<void>(inner_->create(n, key, now));
    throw deadline::Reached{};
  }

 private:
  bool stored_first_;
};

// The lease store as it is, but for the deadline in force when a lease is cancelled, which it
// keeps, and a cancel that can itself be cut off by that deadline.
class WatchedLeases final : public repositories::ReservationRepository {
 public:
  WatchedLeases(std::shared_ptr<repositories::ReservationRepository> inner, bool cancel_times_out)
      : inner_(std::move(inner)), cancel_times_out_(cancel_times_out) {}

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
    cancel_deadline = deadline::current();
    if (cancel_times_out_) throw deadline::Reached{};
    return inner_->cancel_lease(lease_id, now);
  }

  std::optional<std::optional<deadline::SteadyTime>> cancel_deadline;  // set once a cancel ran

 private:
  std::shared_ptr<repositories::ReservationRepository> inner_;
  bool cancel_times_out_;
};

struct AbandonedOpen {
  AbandonedOpen(bool stored_first, bool cancel_times_out) {
    listing_id = market.add_listing();
    auto& state = market.backend.state;
    state.negotiation_repository =
        std::make_shared<AbandonedCreate>(state.negotiation_repository, stored_first);
    leases = std::make_shared<WatchedLeases>(state.reservation_repository, cancel_times_out);
    state.reservation_repository = leases;
  }

  // Opens under a call deadline that has already passed; true when the deadline ended it.
  bool open_past_the_deadline() {
    const deadline::Scoped call_deadline(Clock::now() - 1s);
    try {
      static_cast<void>(market.open(buyer_agent(), listing_id, 850.0, "open-1"));
    } catch (const deadline::Reached&) {
      return true;
    }
    return false;
  }

  Marketplace market;
  std::string listing_id;
  std::shared_ptr<WatchedLeases> leases;
};

TEST(OpenNegotiationAtTheDeadline, LeaseIsCancelledWithinATimeOfItsOwnAndTheKeyStaysInFlight) {
  AbandonedOpen call(/*stored_first=*/false, /*cancel_times_out=*/false);
  const auto start = Clock::now();
  EXPECT_TRUE(call.open_past_the_deadline());

  EXPECT_FALSE(call.market.active_lease(call.listing_id));
  ASSERT_TRUE(call.leases->cancel_deadline);
  ASSERT_TRUE(*call.leases->cancel_deadline);
  EXPECT_GT(**call.leases->cancel_deadline, start);           // not the call's expired one
  EXPECT_LE(**call.leases->cancel_deadline - start, 2500ms);  // and short
  const auto record = call.market.idempotency_record("buyer-subject", "open_negotiation", "open-1");
  ASSERT_TRUE(record);
  EXPECT_EQ(record->state, services::IdempotencyState::InFlight);
  EXPECT_TRUE(call.market.audit_events().empty());
}

TEST(OpenNegotiationAtTheDeadline, LeaseOfANegotiationStoredAfterAllIsKept) {
  AbandonedOpen call(/*stored_first=*/true, /*cancel_times_out=*/false);
  EXPECT_TRUE(call.open_past_the_deadline());

  EXPECT_FALSE(call.leases->cancel_deadline);
  const auto lease = call.market.active_lease(call.listing_id);
  ASSERT_TRUE(lease);
  EXPECT_EQ(call.market.stored("neg_" + call.listing_id).reservation_lease_id, lease->lease_id);
}

TEST(OpenNegotiationAtTheDeadline, CancelCutOffByItsOwnTimeStillEndsTheCallAsATimeout) {
  AbandonedOpen call(/*stored_first=*/false, /*cancel_times_out=*/true);
  EXPECT_TRUE(call.open_past_the_deadline());
  EXPECT_TRUE(call.leases->cancel_deadline);
  EXPECT_TRUE(call.market.active_lease(call.listing_id));  // as after a crash
}

}  // namespace
