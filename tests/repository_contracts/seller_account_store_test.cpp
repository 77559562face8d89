// What every seller account store does alike, in memory and in PostgreSQL.

#include <gtest/gtest.h>

#include <string>

#include "repositories/seller_account_repository.hpp"
#include "repositories/support/run_concurrently.hpp"
#include "repository_contracts/support/backends.hpp"

namespace repositories {
namespace {

// Checks that no increment of a seller's listing count is lost when threads update the same
// account at once. SetUp gives the back end an account with fresh ids, which the store must hold
// before the test starts. Eight threads then alternate increments by account id with reads by
// owner id, and a last read gives the total.
template <class Backend>
class SellerAccountStoreContract : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(backend_.start());
    account_.seller_account_id = pg_test::unique_id("acct");
    account_.owner_id = pg_test::unique_id("owner");
    account_.display_name = "Shop";
    account_.trust_level = "new";
    // Starts above zero, so the total also shows that increments add to the stored count.
    account_.listings_created = 4;
    account_.status = "active";
    store_ = backend_.seller_accounts(account_);
  }

  Backend backend_;
  SellerAccount account_;
  std::unique_ptr<SellerAccountRepository> store_;
};

TYPED_TEST_SUITE(SellerAccountStoreContract, test_support::Backends, test_support::BackendName);

TYPED_TEST(SellerAccountStoreContract, ConcurrentIncrementsAllCount) {
  constexpr int kThreads = 8;
  test_support::run_concurrently(kThreads, [&](int) {
    for (int i = 0; i < TypeParam::kRounds; ++i) {
      const auto incremented =
          this->store_->increment_listings_created(this->account_.seller_account_id);
      ASSERT_TRUE(incremented && incremented->has_value());
      ASSERT_TRUE(this->store_->get_by_owner(this->account_.owner_id));
    }
  });
  const auto stored = this->store_->get_by_owner(this->account_.owner_id);
  ASSERT_TRUE(stored && stored->has_value());
  // In memory this is 4 + 8 * 250 = 2004, in PostgreSQL 4 + 8 * 5 = 44.
  EXPECT_EQ((*stored)->listings_created, 4 + kThreads * TypeParam::kRounds);
}

}  // namespace
}  // namespace repositories
