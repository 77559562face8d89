// What every negotiation store does alike, in memory and in PostgreSQL.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "repositories/negotiation_repository.hpp"
#include "repositories/support/negotiation_fixture.hpp"
#include "repositories/support/run_concurrently.hpp"
#include "repository_contracts/support/backends.hpp"
#include "repository_contracts/support/status_guard_cases.hpp"

namespace repositories {
namespace {

using contract::NegotiationResponse;
using contract::NegotiationStatus;
using test_support::opened_negotiation;
using test_support::run_concurrently;

// Checks how a negotiation store creates, reads and changes a record, alone and under concurrent
// calls. SetUp stores one opened negotiation under a fresh id, and the tests move it through
// offer, accept, reject or a status change, then read it back through stored() and compare.
// Refused calls must leave that record exactly as it was, while offers and accepts add a history
// entry and raise the version by one. The concurrent tests share the one store between threads and
// judge the outcome from the results together with the final record.
constexpr std::string_view kNow = "2026-03-02T10:00:00Z";

// Each test starts with one opened negotiation, stored with its own time.
template <class Backend>
class NegotiationStoreContract : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure inside start() returns only from start(), so the macro is what ends SetUp
    // here, before a store is made from a back end that did not start.
    ASSERT_NO_FATAL_FAILURE(backend_.start());
    store_ = backend_.negotiations();
    opened_ = opened_negotiation(pg_test::unique_id("lst"));
    id_ = opened_.negotiation_id;
    // Stored with the record's own updated_at rather than kNow, so that tests can compare the
    // whole stored record with opened_.
    const auto created = store_->create(opened_, "open-key", opened_.updated_at);
    ASSERT_TRUE(created) << created.error().message;
  }

  // Reads the record back from the store. A failed or empty lookup marks the test as failed and
  // yields a default record, so callers can go on comparing without dereferencing nothing.
  NegotiationResponse stored() {
    const auto found = store_->get(id_);
    EXPECT_TRUE(found) << found.error().message;
    EXPECT_TRUE(found && found->has_value());
    return found && *found ? **found : NegotiationResponse{};
  }

  RepositoryResult<NegotiationResponse> offer(std::string_view id, double amount = 950.0) {
    return store_->submit_offer(id, {"EUR", amount, "offer-key"}, "buyer-1", "BuyerNegotiator",
                                kNow);
  }
  RepositoryResult<NegotiationResponse> accept(std::string_view id) {
    return store_->accept(id, "accept-key", "seller-1", "SellerNegotiator", kNow);
  }
  RepositoryResult<NegotiationResponse> reject(std::string_view id) {
    return store_->reject(id, "reject-key", "seller-1", "SellerNegotiator", kNow);
  }

  Backend backend_;
  std::unique_ptr<NegotiationRepository> store_;
  NegotiationResponse opened_;
  std::string id_;
};

TYPED_TEST_SUITE(NegotiationStoreContract, test_support::Backends, test_support::BackendName);

TYPED_TEST(NegotiationStoreContract, CreateRefusesATakenIdAndKeepsTheStoredRecord) {
  EXPECT_EQ(this->stored(), this->opened_);

  // Same id, but another buyer and version: if the refused create overwrote anything, the
  // comparison with opened_ below would show it.
  NegotiationResponse other = this->opened_;
  other.buyer_agent_id = "agent-2";
  other.version = 7;
  const auto second = this->store_->create(other, "other-key", kNow);

  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error(), RepositoryError::conflict("negotiation already exists"));
  EXPECT_EQ(this->stored(), this->opened_);
}

TYPED_TEST(NegotiationStoreContract, GetFindsOnlyTheExactIdAndHandsOutCopies) {
  std::string upper_case = this->id_;
  std::transform(upper_case.begin(), upper_case.end(), upper_case.begin(),
                 [](char c) { return static_cast<char>(std::toupper(c)); });
  // substr(4) cuts off the "neg_" prefix, so the prefix and the rest of the id are each tried in
  // upper case on their own, next to a trailing space and an unknown id.
  for (const std::string& id : {this->id_ + " ", "NEG_" + this->id_.substr(4),
                                "neg_" + upper_case.substr(4), std::string("neg_missing")}) {
    SCOPED_TRACE(id);
    const auto found = this->store_->get(id);
    ASSERT_TRUE(found) << found.error().message;
    EXPECT_EQ(*found, std::nullopt);
  }

  // Both a record from get and one returned by a change are altered here. The offer in between is
  // the only real change, so the store must show version 2 and two history entries, not the
  // cleared history or version 99.
  NegotiationResponse copy = this->stored();
  copy.status = NegotiationStatus::Cancelled;
  copy.offer_history.clear();
  auto returned = this->offer(this->id_).value();
  returned.version = 99;

  const NegotiationResponse now_stored = this->stored();
  EXPECT_EQ(now_stored.status, NegotiationStatus::Countered);
  EXPECT_EQ(now_stored.offer_history.size(), 2u);
  EXPECT_EQ(now_stored.version, 2u);
}

TYPED_TEST(NegotiationStoreContract, AnInvalidAmountFailsBeforeTheIdIsLookedUp) {
  // NaN needs a case of its own because every ordered comparison with it is false: a check written
  // as amount <= 0 would let it pass. Negative zero equals zero and must be refused too.
  for (const double amount : {0.0, -0.0, -1.0, std::numeric_limits<double>::infinity(),
                              -std::numeric_limits<double>::infinity(), std::nan("")}) {
    SCOPED_TRACE(amount);
    // The missing id must give the validation error as well, not "not found"; that is what fixes
    // the order of the two checks.
    for (const std::string& id : {this->id_, std::string("neg_missing")}) {
      const auto result = this->offer(id, amount);
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error(),
                RepositoryError::validation("offer_amount must be a positive finite number"));
    }
  }
  EXPECT_EQ(this->stored(), this->opened_);
}

TYPED_TEST(NegotiationStoreContract, EveryChangeOfAMissingNegotiationIsNotFound) {
  const RepositoryError not_found = RepositoryError::not_found("negotiation not found");
  EXPECT_EQ(this->offer("neg_missing").error(), not_found);
  EXPECT_EQ(this->accept("neg_missing").error(), not_found);
  EXPECT_EQ(this->reject("neg_missing").error(), not_found);
  EXPECT_EQ(this->store_->set_status("neg_missing", NegotiationStatus::Closed, kNow).error(),
            not_found);
  EXPECT_EQ(this->stored(), this->opened_);
}

TYPED_TEST(NegotiationStoreContract, AfterAnAcceptEveryMoveIsRefusedAndNothingChanges) {
  // Accepting closes the negotiation at the latest offer, here the opening 900. The accept is
  // itself the second history entry, hence the suffix "-accept-2".
  const NegotiationResponse accepted = this->accept(this->id_).value();
  EXPECT_EQ(accepted.status, NegotiationStatus::Closed);
  EXPECT_EQ(accepted.final_offer_amount, 900.0);
  EXPECT_EQ(accepted.offer_history.back().entry_id, this->id_ + "-accept-2");
  EXPECT_EQ(this->stored(), accepted);

  EXPECT_EQ(this->accept(this->id_).error(),
            RepositoryError::conflict("negotiation cannot be accepted in current state"));
  EXPECT_EQ(this->reject(this->id_).error(),
            RepositoryError::conflict("negotiation cannot be rejected in current state"));
  EXPECT_EQ(this->offer(this->id_).error(),
            RepositoryError::conflict("negotiation cannot accept new offers in current state"));
  EXPECT_EQ(this->stored(), accepted);
}

TYPED_TEST(NegotiationStoreContract, ConcurrentOffersAreAllKeptInOneSequenceWithoutLostUpdates) {
  constexpr int kThreads = 8;
  constexpr int kEach = 3;
  constexpr int kOffers = kThreads * kEach;
  // Every slot starts as an error, so a call that never ran counts as a failure. The vector has
  // its full size before the threads start, and each thread writes only its own slots.
  std::vector<RepositoryResult<NegotiationResponse>> results(kOffers,
                                                             std::unexpected(RepositoryError{}));

  run_concurrently(kThreads, [&](int i) {
    for (int j = 0; j < kEach; ++j) {
      // Slot and amount come from the same number: thread 2 with j = 1 fills slot 7 and offers
      // 1007. All 24 amounts therefore differ, and a lost offer can be noticed below.
      results[i * kEach + j] = this->offer(this->id_, 1000.0 + i * kEach + j);
    }
  });

  std::set<std::uint64_t> versions;
  for (const auto& result : results) {
    ASSERT_TRUE(result.has_value()) << result.error().message;
    versions.insert(result->version);
  }
  // 24 distinct versions with lowest 2 and highest 25 leave no gap, so each offer was applied on
  // top of the one before it. Two offers that started from the same version would return the same
  // number.
  EXPECT_EQ(versions.size(), static_cast<std::size_t>(kOffers));
  EXPECT_EQ(*versions.begin(), 2u);
  EXPECT_EQ(*versions.rbegin(), 1u + kOffers);

  const NegotiationResponse final_record = this->stored();
  EXPECT_EQ(final_record.version, 1u + kOffers);
  ASSERT_EQ(final_record.offer_history.size(), 1u + kOffers);
  std::set<double> amounts;
  // Entry 0 is the opening one, so offers start at n = 1. Ids count from one: the entry at index 1
  // ends in "-offer-2".
  for (std::size_t n = 1; n < final_record.offer_history.size(); ++n) {
    EXPECT_EQ(final_record.offer_history[n].entry_id,
              this->id_ + "-offer-" + std::to_string(n + 1));
    amounts.insert(final_record.offer_history[n].offer_amount);
  }
  EXPECT_EQ(amounts.size(), static_cast<std::size_t>(kOffers));
  EXPECT_EQ(final_record.latest_offer_amount, final_record.offer_history.back().offer_amount);
}

TYPED_TEST(NegotiationStoreContract, ConcurrentAcceptsLetExactlyOneThrough) {
  constexpr int kThreads = 8;
  // Connections opened beforehand, so that the accepts meet at the store, not at connect.
  run_concurrently(kThreads, [&](int) { EXPECT_TRUE(this->store_->get(this->id_)); });
  std::vector<RepositoryResult<NegotiationResponse>> results(kThreads,
                                                             std::unexpected(RepositoryError{}));

  run_concurrently(kThreads, [&](int i) { results[i] = this->accept(this->id_); });

  // Accepts that lose the race must fail with the ordinary state conflict, just like an accept
  // that comes later, and must leave no second history entry or version step.
  EXPECT_EQ(std::ranges::count_if(results, [](const auto& r) { return r.has_value(); }), 1);
  for (const auto& result : results) {
    if (!result) {
      EXPECT_EQ(result.error(),
                RepositoryError::conflict("negotiation cannot be accepted in current state"));
    }
  }
  const NegotiationResponse final_record = this->stored();
  EXPECT_EQ(final_record.version, 2u);
  EXPECT_EQ(final_record.offer_history.size(), 2u);
}

TYPED_TEST(NegotiationStoreContract, ConcurrentAcceptAndRejectEndInExactlyOneOfThem) {
  constexpr int kCalls = 8;
  std::vector<int> succeeded(kCalls);  // not vector<bool>: its elements share bytes

  run_concurrently(kCalls, [&](int i) {
    // Even calls accept and odd ones reject, four of each. Either kind may win, so the checks
    // below only ask for one success and for a status that matches the last history entry.
    succeeded[i] = (i % 2 == 0 ? this->accept(this->id_) : this->reject(this->id_)).has_value();
  });

  EXPECT_EQ(std::ranges::count(succeeded, 1), 1);
  const NegotiationResponse final_record = this->stored();
  EXPECT_EQ(final_record.offer_history.size(), 2u);
  EXPECT_EQ(final_record.status, final_record.offer_history.back().resulting_status);
}

// The guarded status change applies to what the caller saw, or to a negotiation that already has
// the new status; after a move or another status change it refuses and changes nothing.
TYPED_TEST(NegotiationStoreContract, GuardedStatusChangeAppliesOnlyWhileNothingMoved) {
  // The state that a caller reads right after SetUp; each case then decides what happens to the
  // negotiation between that read and the guarded change.
  const SeenNegotiation seen{.status = NegotiationStatus::Reserved, .version = 1};
  for (const test_support::StatusGuardCase& c : test_support::kStatusGuardCases) {
    SCOPED_TRACE(c.name);
    // The cases share one test body, so SetUp is run again to give each of them a new negotiation
    // under a new id, untouched by the case before.
    this->SetUp();
    if (c.set_before) {
      ASSERT_TRUE(this->store_->set_status(this->id_, *c.set_before, kNow));
    }
    if (c.offer_before) {
      ASSERT_TRUE(this->offer(this->id_));
    }
    // Taken after the case's own changes, so that the comparison below shows only what the guarded
    // call did.
    const NegotiationResponse before = this->stored();

    const auto changed = this->store_->set_status_if_unchanged(
        this->id_, seen, NegotiationStatus::ContactRequested, "2026-03-02T11:00:00Z");

    if (c.applies) {
      ASSERT_TRUE(changed) << changed.error().message;
      // Copied from the earlier record because only status and updated_at may differ: a guarded
      // status change adds no history entry and leaves the version alone.
      NegotiationResponse expected = before;
      expected.status = NegotiationStatus::ContactRequested;
      expected.updated_at = "2026-03-02T11:00:00Z";
      EXPECT_EQ(*changed, expected);
      EXPECT_EQ(this->stored(), expected);
    } else {
      ASSERT_FALSE(changed);
      EXPECT_EQ(changed.error(),
                RepositoryError::conflict("negotiation changed since it was read"));
      EXPECT_EQ(this->stored(), before);
    }
  }
  EXPECT_EQ(
      this->store_
          ->set_status_if_unchanged("neg_missing", seen, NegotiationStatus::ContactRequested, kNow)
          .error(),
      RepositoryError::not_found("negotiation not found"));
}

// A reject and a guarded change from what both saw never both apply.
TYPED_TEST(NegotiationStoreContract, ConcurrentRejectAndGuardedStatusChangeEndInOneOfThem) {
  for (int round = 0; round < TypeParam::kRounds; ++round) {
    SCOPED_TRACE(round);
    // The fixture has already run SetUp for round 0; later rounds need a fresh negotiation, since
    // the one before has been decided.
    if (round > 0) this->SetUp();
    const auto succeeded = test_support::run_pair(
        round, [&] { return this->reject(this->id_).has_value(); },
        [&] {
          return this->store_
              ->set_status_if_unchanged(this->id_,
                                        {.status = NegotiationStatus::Reserved, .version = 1},
                                        NegotiationStatus::ContactRequested, kNow)
              .has_value();
        });
    // Exactly one call may succeed. If both did, one would have acted on a state that the other
    // had already replaced; if neither did, an open negotiation would have refused both.
    EXPECT_NE(succeeded[0], succeeded[1]);
    const NegotiationResponse final_record = this->stored();
    EXPECT_EQ(final_record.status,
              succeeded[0] ? NegotiationStatus::Cancelled : NegotiationStatus::ContactRequested);
  }
}

}  // namespace
}  // namespace repositories
