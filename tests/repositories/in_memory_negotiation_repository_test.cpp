#include "repositories/memory/in_memory_negotiation_repository.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "repositories/support/negotiation_fixture.hpp"
#include "repositories/support/run_concurrently.hpp"

namespace repositories {
namespace {

using contract::NegotiationResponse;
using contract::NegotiationStatus;
using test_support::opened_negotiation;
using test_support::run_concurrently;

constexpr std::string_view kId = "neg_lst_000001";
constexpr std::string_view kNow = "2026-03-01T11:00:00Z";

class InMemoryNegotiationRepositoryTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(store_.create(opened_negotiation(), "open-key", kNow)); }

  NegotiationResponse stored() { return store_.get(kId).value().value(); }

  RepositoryResult<NegotiationResponse> offer(std::string_view id, double amount = 950.0) {
    return store_.submit_offer(id, {"EUR", amount, "offer-key"}, "buyer-1", "BuyerNegotiator",
                               kNow);
  }
  RepositoryResult<NegotiationResponse> accept(std::string_view id) {
    return store_.accept(id, "accept-key", "seller-1", "SellerNegotiator", kNow);
  }
  RepositoryResult<NegotiationResponse> reject(std::string_view id) {
    return store_.reject(id, "reject-key", "seller-1", "SellerNegotiator", kNow);
  }

  InMemoryNegotiationRepository store_;
};

TEST_F(InMemoryNegotiationRepositoryTest, CreateStoresTheRecordAsGivenAndRefusesItsIdTwice) {
  const NegotiationResponse original = opened_negotiation();
  EXPECT_EQ(stored(), original);  // its own updated_at, not the `now` passed to create

  NegotiationResponse other = opened_negotiation();
  other.buyer_agent_id = "agent-2";
  other.version = 7;
  const auto second = store_.create(other, "other-key", kNow);

  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error(), RepositoryError::conflict("negotiation already exists"));
  EXPECT_EQ(stored(), original);
}

TEST_F(InMemoryNegotiationRepositoryTest, GetFindsOnlyTheExactIdAndHandsOutCopies) {
  EXPECT_EQ(store_.get("neg_LST_000001").value(), std::nullopt);
  EXPECT_EQ(store_.get("neg_lst_000001 ").value(), std::nullopt);

  NegotiationResponse copy = stored();
  copy.status = NegotiationStatus::Cancelled;
  copy.offer_history.clear();
  auto returned = offer(kId).value();
  returned.version = 99;

  const NegotiationResponse now_stored = stored();
  EXPECT_EQ(now_stored.status, NegotiationStatus::Countered);
  EXPECT_EQ(now_stored.offer_history.size(), 2u);
  EXPECT_EQ(now_stored.version, 2u);
}

TEST_F(InMemoryNegotiationRepositoryTest, AnInvalidAmountFailsBeforeTheIdIsLookedUp) {
  for (const double amount : {0.0, -0.0, -1.0, std::numeric_limits<double>::infinity(),
                              -std::numeric_limits<double>::infinity(), std::nan("")}) {
    SCOPED_TRACE(amount);
    for (const std::string_view id : {kId, std::string_view("neg_missing")}) {
      const auto result = offer(id, amount);
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error(),
                RepositoryError::validation("offer_amount must be a positive finite number"));
    }
  }
  EXPECT_EQ(stored(), opened_negotiation());
}

TEST_F(InMemoryNegotiationRepositoryTest, EveryChangeOfAMissingNegotiationIsNotFound) {
  const RepositoryError not_found = RepositoryError::not_found("negotiation not found");
  EXPECT_EQ(offer("neg_missing").error(), not_found);
  EXPECT_EQ(accept("neg_missing").error(), not_found);
  EXPECT_EQ(reject("neg_missing").error(), not_found);
  EXPECT_EQ(store_.set_status("neg_missing", NegotiationStatus::Closed, kNow).error(), not_found);
}

TEST_F(InMemoryNegotiationRepositoryTest, AfterAnAcceptEveryMoveIsRefusedAndNothingChanges) {
  const NegotiationResponse accepted = accept(kId).value();
  EXPECT_EQ(accepted.status, NegotiationStatus::Closed);
  EXPECT_EQ(accepted.final_offer_amount, 900.0);
  EXPECT_EQ(accepted.offer_history.back().entry_id, "neg_lst_000001-accept-2");
  EXPECT_EQ(stored(), accepted);

  EXPECT_EQ(accept(kId).error(),
            RepositoryError::conflict("negotiation cannot be accepted in current state"));
  EXPECT_EQ(reject(kId).error(),
            RepositoryError::conflict("negotiation cannot be rejected in current state"));
  EXPECT_EQ(offer(kId).error(),
            RepositoryError::conflict("negotiation cannot accept new offers in current state"));
  EXPECT_EQ(stored(), accepted);
}

TEST_F(InMemoryNegotiationRepositoryTest, SetStatusIgnoresTheRuleAndTouchesOnlyStatusAndTime) {
  ASSERT_TRUE(reject(kId).has_value());
  const NegotiationResponse rejected = stored();

  const auto result = store_.set_status(kId, NegotiationStatus::ContactRevealed, "any text at all");

  ASSERT_TRUE(result.has_value());
  NegotiationResponse expected = rejected;
  expected.status = NegotiationStatus::ContactRevealed;
  expected.updated_at = "any text at all";
  EXPECT_EQ(*result, expected);
  EXPECT_EQ(stored(), expected);
}

TEST_F(InMemoryNegotiationRepositoryTest, AVersionThatCannotGrowIsAStorageErrorAndChangesNothing) {
  NegotiationResponse worn = opened_negotiation("lst_worn");
  worn.version = std::numeric_limits<std::uint64_t>::max();
  ASSERT_TRUE(store_.create(worn, "open-key", kNow));

  const auto result = offer("neg_lst_worn");

  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, RepositoryErrorKind::Storage);
  EXPECT_EQ(store_.get("neg_lst_worn").value(), worn);
}

TEST_F(InMemoryNegotiationRepositoryTest, ConcurrentOffersAreAllKeptInOneSequence) {
  constexpr int kOffers = 16;
  std::vector<RepositoryResult<NegotiationResponse>> results(kOffers,
                                                             std::unexpected(RepositoryError{}));

  run_concurrently(kOffers, [&](int i) { results[i] = offer(kId, 1000.0 + i); });

  std::set<std::uint64_t> versions;
  for (const auto& result : results) {
    ASSERT_TRUE(result.has_value());
    versions.insert(result->version);
  }
  EXPECT_EQ(versions.size(), kOffers);
  EXPECT_EQ(*versions.begin(), 2u);
  EXPECT_EQ(*versions.rbegin(), 1u + kOffers);

  const NegotiationResponse final_record = stored();
  EXPECT_EQ(final_record.version, 1u + kOffers);
  ASSERT_EQ(final_record.offer_history.size(), 1u + kOffers);
  std::set<double> amounts;
  for (std::size_t n = 1; n < final_record.offer_history.size(); ++n) {
    EXPECT_EQ(final_record.offer_history[n].entry_id,
              "neg_lst_000001-offer-" + std::to_string(n + 1));
    amounts.insert(final_record.offer_history[n].offer_amount);
  }
  EXPECT_EQ(amounts.size(), kOffers);
  EXPECT_EQ(final_record.latest_offer_amount, final_record.offer_history.back().offer_amount);
}

TEST_F(InMemoryNegotiationRepositoryTest, ConcurrentAcceptsLetExactlyOneThrough) {
  constexpr int kAccepts = 8;
  std::vector<RepositoryResult<NegotiationResponse>> results(kAccepts,
                                                             std::unexpected(RepositoryError{}));

  run_concurrently(kAccepts, [&](int i) { results[i] = accept(kId); });

  const auto succeeded =
      std::ranges::count_if(results, [](const auto& r) { return r.has_value(); });
  EXPECT_EQ(succeeded, 1);
  for (const auto& result : results) {
    if (!result) {
      EXPECT_EQ(result.error(),
                RepositoryError::conflict("negotiation cannot be accepted in current state"));
    }
  }
  const NegotiationResponse final_record = stored();
  EXPECT_EQ(final_record.version, 2u);
  EXPECT_EQ(final_record.offer_history.size(), 2u);
}

TEST_F(InMemoryNegotiationRepositoryTest, ConcurrentAcceptAndRejectEndInExactlyOneOfThem) {
  constexpr int kCalls = 8;
  std::vector<int> succeeded(kCalls);  // not vector<bool>: its elements share bytes

  run_concurrently(
      kCalls, [&](int i) { succeeded[i] = (i % 2 == 0 ? accept(kId) : reject(kId)).has_value(); });

  EXPECT_EQ(std::ranges::count(succeeded, 1), 1);
  const NegotiationResponse final_record = stored();
  EXPECT_EQ(final_record.offer_history.size(), 2u);
  EXPECT_EQ(final_record.status, final_record.offer_history.back().resulting_status);
}

}  // namespace
}  // namespace repositories
