// open_negotiation abandoned at the call's deadline while its negotiation is being stored, or
// while its lease is being cancelled: the listing must not stay reserved for a negotiation that
// does not exist, and the call must not wait to free it.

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

// Storing the negotiation ends at the call's deadline (after the store took it, or before), or
// fails with the conflict of a negotiation that exists already.
enum class CreateEnd { kDeadlineBeforeStoring, kDeadlineAfterStoring, kConflict };

class EndingCreate final : public ForwardingNegotiations {
 public:
  EndingCreate(std::shared_ptr<repositories::NegotiationRepository> inner, CreateEnd end)
      : ForwardingNegotiations(std::move(inner)), end_(end) {}

  repositories::RepositoryResult<contract::NegotiationResponse> create(
      const contract::NegotiationResponse& n, std::string_view key, std::string_view now) override {
    if (end_ == CreateEnd::kConflict) {
      return std::unexpected(repositories::RepositoryError::conflict("negotiation already exists"));
    }
    if (end_ == CreateEnd::kDeadlineAfterStoring) static_cast<void>(inner_->create(n, key, now));
    throw deadline::Reached{};
  }

 private:
  CreateEnd end_;
};

// The lease store as it is, but a cancel that the call's deadline cuts short.
class LeasesWithCancelAtTheDeadline final : public ForwardingLeases {
 public:
  using ForwardingLeases::ForwardingLeases;

  repositories::RepositoryResult<std::optional<repositories::ReservationLease>> cancel_lease(
      std::string_view, std::string_view) override {
    throw deadline::Reached{};
  }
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
  std::vector<repositories::AbandonedLease> released;

 private:
  std::shared_ptr<repositories::LeaseReleaser> inner_;
};

struct EndedOpen {
  explicit EndedOpen(CreateEnd end, bool cancel_at_the_deadline = false) {
    listing_id = market.add_listing();
    auto& state = market.backend.state;
    state.negotiation_repository =
        std::make_shared<EndingCreate>(state.negotiation_repository, end);
    if (cancel_at_the_deadline) {
      state.reservation_repository =
          std::make_shared<LeasesWithCancelAtTheDeadline>(state.reservation_repository);
    }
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

// A failed store cancels the lease within the call; when the deadline cuts that cancel short,
// the releaser takes it over and the call still ends with its own error, recorded on the key.
TEST(OpenNegotiationAtTheDeadline, ACancelCutShortIsLeftToTheReleaser) {
  EndedOpen call(CreateEnd::kConflict, /*cancel_at_the_deadline=*/true);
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

}  // namespace
