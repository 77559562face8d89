// open_negotiation abandoned at the call's deadline while its negotiation is being stored, or
// while its lease is being cancelled, and reject_negotiation ended between the negotiation's
// change and its lease's cancel: the listing must not stay reserved for a negotiation that does
// not exist or was cancelled, and the call must not wait to free it.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/open_negotiation.hpp"
#include "app/support/marketplace_fixture.hpp"
#include "deadline/deadline.hpp"

namespace {

using app::test_support::buyer_agent;
using app::test_support::ForwardingLeases;
using app::test_support::ForwardingNegotiations;
using app::test_support::Marketplace;
using app::test_support::OpenedNegotiation;
using app::test_support::seller;

// Storing the negotiation ends at the call's deadline (after the store took it, or before), fails
// with the conflict of a negotiation that exists already, or fails as storage after the store took
// it (a connection lost while the commit's answer was on its way).
enum class CreateEnd {
  kDeadlineBeforeStoring,
  kDeadlineAfterStoring,
  kConflict,
  kStorageFailureAfterStoring
};

class EndingCreate final : public ForwardingNegotiations {
 public:
  EndingCreate(std::shared_ptr<repositories::NegotiationRepository> inner, CreateEnd end)
      : ForwardingNegotiations(std::move(inner)), end_(end) {}

  repositories::RepositoryResult<contract::NegotiationResponse> create(
      const contract::NegotiationResponse& n, std::string_view key, std::string_view now) override {
    if (end_ == CreateEnd::kConflict) {
      return std::unexpected(repositories::RepositoryError::conflict("negotiation already exists"));
    }
    if (end_ != CreateEnd::kDeadlineBeforeStoring) static_cast<void>(inner_->create(n, key, now));
    if (end_ == CreateEnd::kStorageFailureAfterStoring) {
      return std::unexpected(repositories::RepositoryError::storage("connection lost"));
    }
    throw deadline::Reached{};
  }

 private:
  CreateEnd end_;
};

// How a lease call of the call under test ends the first time: as the store answers, failing, or
// cut short by the call's deadline.
enum class LeaseCallEnd { kAnswered, kFails, kDeadline };

repositories::RepositoryError lease_store_failure() {
  return repositories::RepositoryError::storage("connection to the lease store lost");
}

// The lease store as it is, but its first look-up of an active lease or its first cancel ends as
// the test says; the back end's own releaser works on the store itself.
class EndingLeases final : public ForwardingLeases {
 public:
  EndingLeases(std::shared_ptr<repositories::ReservationRepository> inner, LeaseCallEnd look_up,
               LeaseCallEnd cancel)
      : ForwardingLeases(std::move(inner)), look_up_(look_up), cancel_(cancel) {}

  repositories::RepositoryResult<std::optional<repositories::ReservationLease>> get_active_lease(
      std::string_view listing_id) override {
    if (end(look_up_)) return std::unexpected(lease_store_failure());
    return inner_->get_active_lease(listing_id);
  }
  repositories::RepositoryResult<std::optional<repositories::ReservationLease>> cancel_lease(
      std::string_view lease_id, std::string_view now) override {
    if (end(cancel_)) return std::unexpected(lease_store_failure());
    return inner_->cancel_lease(lease_id, now);
  }

 private:
  // True when the call fails; throws when the deadline cuts it short. Only the first time.
  static bool end(LeaseCallEnd& how) {
    switch (std::exchange(how, LeaseCallEnd::kAnswered)) {
      case LeaseCallEnd::kAnswered:
        return false;
      case LeaseCallEnd::kFails:
        return true;
      case LeaseCallEnd::kDeadline:
        throw deadline::Reached{};
    }
    return false;
  }

  LeaseCallEnd look_up_;
  LeaseCallEnd cancel_;
};

// Keeps what it is given, and hands it on to the back end's own releaser.
class RecordingReleaser final : public repositories::LeaseReleaser {
 public:
  explicit RecordingReleaser(std::shared_ptr<repositories::LeaseReleaser> inner)
      : inner_(std::move(inner)) {}
  void release(repositories::AbandonedLease lease) override {
    released.push_back(lease);
    inner_->release(std::move(lease));
  }
  void release(repositories::RejectedListing listing) override {
    rejected.push_back(listing);
    inner_->release(std::move(listing));
  }
  std::vector<repositories::AbandonedLease> released;
  std::vector<repositories::RejectedListing> rejected;

 private:
  std::shared_ptr<repositories::LeaseReleaser> inner_;
};

struct EndedOpen {
  explicit EndedOpen(CreateEnd end, LeaseCallEnd cancel = LeaseCallEnd::kAnswered) {
    listing_id = market.add_listing();
    auto& state = market.backend.state;
    state.negotiation_repository =
        std::make_shared<EndingCreate>(state.negotiation_repository, end);
    state.reservation_repository = std::make_shared<EndingLeases>(state.reservation_repository,
                                                                  LeaseCallEnd::kAnswered, cancel);
    releaser = std::make_shared<RecordingReleaser>(state.lease_releaser);
    state.lease_releaser = releaser;
  }

  // Opens the negotiation; nothing when the deadline ended the call.
  std::optional<services::AppResult<contract::NegotiationResponse>> open() {
    try {
      return market.open(buyer_agent(), listing_id, 850.0, "open-1");
    } catch (const deadline::Reached&) {
      return std::nullopt;
    }
  }

  services::IdempotencyState key_state() {
    const auto record = market.idempotency_record("buyer-subject", "open_negotiation", "open-1");
    EXPECT_TRUE(record);
    return record ? record->state : services::IdempotencyState::Completed;
  }

  Marketplace market;
  std::string listing_id;
  std::shared_ptr<RecordingReleaser> releaser;
};

// The deadline ends the call while its negotiation is being stored: the call hands the lease to
// the releaser, which frees the listing unless the negotiation was stored after all.
TEST(OpenNegotiationAtTheDeadline, TheReleaserFreesTheListingUnlessTheNegotiationWasStored) {
  for (const bool stored : {false, true}) {
    SCOPED_TRACE(stored ? "stored after all" : "not stored");
    EndedOpen call(stored ? CreateEnd::kDeadlineAfterStoring : CreateEnd::kDeadlineBeforeStoring);
    EXPECT_FALSE(call.open()) << "the deadline did not end the call";

    ASSERT_EQ(call.releaser->released.size(), 1U);
    const repositories::AbandonedLease& released = call.releaser->released[0];
    EXPECT_EQ(released.negotiation_id, "neg_" + call.listing_id);
    const auto lease = call.market.active_lease(call.listing_id);
    EXPECT_EQ(lease.has_value(), stored);
    if (stored) {
      EXPECT_EQ(lease->lease_id, released.lease_id);
      EXPECT_EQ(call.market.stored("neg_" + call.listing_id).reservation_lease_id,
                released.lease_id);
    }
    EXPECT_EQ(call.key_state(), services::IdempotencyState::InFlight);
    EXPECT_TRUE(call.market.audit_events().empty());
  }
}

// A failed store cancels the lease within the call; when that cancel fails, or the deadline cuts
// it short, the releaser takes it over and the call still ends with its own error, recorded on
// the key.
TEST(OpenNegotiationAtTheDeadline, ACancelThatFailsOrIsCutShortIsLeftToTheReleaser) {
  for (const LeaseCallEnd cancel : {LeaseCallEnd::kFails, LeaseCallEnd::kDeadline}) {
    SCOPED_TRACE(cancel == LeaseCallEnd::kFails ? "the cancel fails" : "the deadline");
    EndedOpen call(CreateEnd::kConflict, cancel);
    const auto outcome = call.open();
    ASSERT_TRUE(outcome) << "the cut-short cancel ended the call";
    ASSERT_FALSE(*outcome);
    ASSERT_NE(outcome->error().as_repository(), nullptr);
    EXPECT_EQ(outcome->error().as_repository()->message, "negotiation already exists");

    ASSERT_EQ(call.releaser->released.size(), 1U);
    EXPECT_EQ(call.releaser->released[0].negotiation_id, "neg_" + call.listing_id);
    EXPECT_FALSE(call.market.active_lease(call.listing_id));
    EXPECT_EQ(call.key_state(), services::IdempotencyState::Failed);
  }
}

// A store that fails as storage after it stored the negotiation leaves the call unsure of the
// outcome: the releaser, not the call, decides, and keeps the lease of the stored negotiation.
TEST(OpenNegotiationAtTheDeadline, AStorageFailureAfterTheNegotiationWasStoredKeepsItsLease) {
  EndedOpen call(CreateEnd::kStorageFailureAfterStoring);
  const auto outcome = call.open();
  ASSERT_TRUE(outcome);
  ASSERT_FALSE(*outcome);

  ASSERT_EQ(call.releaser->released.size(), 1U);
  const auto lease = call.market.active_lease(call.listing_id);
  ASSERT_TRUE(lease) << "the lease of a stored negotiation was cancelled";
  EXPECT_EQ(call.market.stored("neg_" + call.listing_id).reservation_lease_id, lease->lease_id);
}

// The reject's change to the negotiation ends at the deadline before or after it was stored, or
// fails as storage after it was stored.
enum class ChangeEnd {
  kStored,
  kDeadlineBeforeStoring,
  kDeadlineAfterStoring,
  kStorageFailureAfterStoring
};

class EndingReject final : public ForwardingNegotiations {
 public:
  EndingReject(std::shared_ptr<repositories::NegotiationRepository> inner, ChangeEnd end)
      : ForwardingNegotiations(std::move(inner)), end_(end) {}

  repositories::RepositoryResult<contract::NegotiationResponse> reject(
      std::string_view id, std::string_view key, std::string_view subject, std::string_view role,
      std::string_view now) override {
    if (end_ == ChangeEnd::kDeadlineBeforeStoring) throw deadline::Reached{};
    auto rejected = inner_->reject(id, key, subject, role, now);
    if (end_ == ChangeEnd::kDeadlineAfterStoring) throw deadline::Reached{};
    if (end_ == ChangeEnd::kStorageFailureAfterStoring) {
      return std::unexpected(repositories::RepositoryError::storage("connection lost"));
    }
    return rejected;
  }

 private:
  ChangeEnd end_;
};

// A reject that the deadline ends between its writes (the negotiation's change and the lease's
// look-up and cancel) leaves the lease to the releaser, which cancels it once the negotiation is
// cancelled: a cancelled negotiation never keeps its listing reserved, and a change that was
// never stored leaves the negotiation its lease. (A lease step that fails is the moves' test.)
TEST(RejectNegotiationAtTheDeadline, TheReleaserCancelsTheLeaseOfACancelledNegotiation) {
  struct Case {
    const char* name;
    ChangeEnd change;
    LeaseCallEnd look_up;
    LeaseCallEnd cancel;
    bool cancelled;  // the negotiation is cancelled, and its listing free
  };
  for (const Case& c : {
           Case{"at the look-up", ChangeEnd::kStored, LeaseCallEnd::kDeadline,
                LeaseCallEnd::kAnswered, true},
           Case{"at the cancel", ChangeEnd::kStored, LeaseCallEnd::kAnswered,
                LeaseCallEnd::kDeadline, true},
           Case{"at the change, once stored", ChangeEnd::kDeadlineAfterStoring,
                LeaseCallEnd::kAnswered, LeaseCallEnd::kAnswered, true},
           Case{"at the change, before it is stored", ChangeEnd::kDeadlineBeforeStoring,
                LeaseCallEnd::kAnswered, LeaseCallEnd::kAnswered, false},
       }) {
    SCOPED_TRACE(c.name);
    OpenedNegotiation opened;
    Marketplace& market = opened.market;
    auto& state = market.backend.state;
    state.negotiation_repository =
        std::make_shared<EndingReject>(state.negotiation_repository, c.change);
    state.reservation_repository =
        std::make_shared<EndingLeases>(state.reservation_repository, c.look_up, c.cancel);
    const auto releaser = std::make_shared<RecordingReleaser>(state.lease_releaser);
    state.lease_releaser = releaser;

    EXPECT_THROW((void)market.reject(seller(), opened.negotiation_id, "reject-1"),
                 deadline::Reached);

    ASSERT_EQ(releaser->rejected.size(), 1U);
    EXPECT_EQ(releaser->rejected[0].listing_id, opened.listing_id);
    EXPECT_EQ(releaser->rejected[0].negotiation_id, opened.negotiation_id);
    EXPECT_EQ(market.stored(opened.negotiation_id).status,
              c.cancelled ? contract::NegotiationStatus::Cancelled
                          : contract::NegotiationStatus::Reserved);
    EXPECT_EQ(market.active_lease(opened.listing_id).has_value(), !c.cancelled);
    const auto key = market.idempotency_record("seller-subject", "reject_negotiation", "reject-1");
    ASSERT_TRUE(key);
    EXPECT_EQ(key->state, services::IdempotencyState::InFlight);
    EXPECT_EQ(market.outbox_events().size(), 1U) << "an event beside the open's";
  }
}

// A change that fails as storage may have been stored all the same: the releaser cancels the
// lease once it finds the negotiation cancelled.
TEST(RejectNegotiationAtTheDeadline, AStorageFailureAfterTheChangeWasStoredFreesTheListing) {
  OpenedNegotiation opened;
  Marketplace& market = opened.market;
  auto& state = market.backend.state;
  state.negotiation_repository = std::make_shared<EndingReject>(
      state.negotiation_repository, ChangeEnd::kStorageFailureAfterStoring);
  const auto releaser = std::make_shared<RecordingReleaser>(state.lease_releaser);
  state.lease_releaser = releaser;

  EXPECT_FALSE(market.reject(seller(), opened.negotiation_id, "reject-1"));

  EXPECT_EQ(releaser->rejected.size(), 1U);
  EXPECT_EQ(market.stored(opened.negotiation_id).status, contract::NegotiationStatus::Cancelled);
  EXPECT_FALSE(market.active_lease(opened.listing_id)) << "a cancelled negotiation kept its lease";
}

}  // namespace
