/*
 * Checks the in-memory negotiation store where its behaviour is its own: the time a new record
 * carries, a status change that applies no rule, and a version counter that is already full. The
 * fixture creates one negotiation under kId before each test, and the helpers act on the store
 * with fixed keys, actors and times. Records are compared as wholes, so a test shows both the
 * intended change and that no other member moved.
 */
#include "repositories/memory/in_memory_negotiation_repository.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "repositories/support/negotiation_fixture.hpp"

namespace repositories {
namespace {

using contract::NegotiationResponse;
using contract::NegotiationStatus;
using test_support::opened_negotiation;

constexpr std::string_view kId = "neg_lst_000001";
constexpr std::string_view kNegotiatedAt = "2026-03-01T11:00:00Z";

class InMemoryNegotiationRepositoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(store_.create(opened_negotiation(), "open-key", kNegotiatedAt));
  }

  // The first value() unwraps the call's result and the second the optional record; either one
  // throws, and so fails the test, when there is nothing to unwrap.
  NegotiationResponse stored() { return store_.get(kId).value().value(); }

  RepositoryResult<NegotiationResponse> offer(std::string_view id, double amount = 950.0) {
    return store_.submit_offer(id, {"EUR", amount, "offer-key"}, "buyer-1", "BuyerNegotiator",
                               kNegotiatedAt);
  }
  RepositoryResult<NegotiationResponse> reject(std::string_view id) {
    return store_.reject(id, "reject-key", "seller-1", "SellerNegotiator", kNegotiatedAt);
  }

  InMemoryNegotiationRepository store_;
};

// The store keeps the record's own time; the PostgreSQL store keeps the `now` of the call.
TEST_F(InMemoryNegotiationRepositoryTest, CreateStoresTheRecordWithItsOwnTime) {
  EXPECT_EQ(stored(), opened_negotiation());  // its own updated_at, not the `now` passed to create
}

TEST_F(InMemoryNegotiationRepositoryTest, SetStatusIgnoresTheRuleAndTouchesOnlyStatusAndTime) {
  // Rejecting first shows that set_status looks at neither the current status nor the form of the
  // time it is given.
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
  // An offer has to raise the version, and one more than this maximum would wrap to 0.
  worn.version = std::numeric_limits<std::uint64_t>::max();
  ASSERT_TRUE(store_.create(worn, "open-key", kNegotiatedAt));

  const auto result = offer("neg_lst_worn");

  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, RepositoryErrorKind::Storage);
  EXPECT_EQ(store_.get("neg_lst_worn").value(), worn);
}

}  // namespace
}  // namespace repositories
