// What every contact reveal store does alike, in memory and in PostgreSQL.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "repositories/contact_reveal_repository.hpp"
#include "repositories/support/run_concurrently.hpp"
#include "repository_contracts/support/backends.hpp"

namespace repositories {
namespace {

using contract::ContactRevealResponse;
using test_support::run_concurrently;

// Each test has a leased negotiation of its own to request reveals for.
template <class Backend>
class ContactRevealStoreContract : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(backend_.start());
    store_ = backend_.contact_reveals();
    const std::string listing = pg_test::unique_id("lst");
    negotiation_ = "neg_" + listing;
    ASSERT_NO_FATAL_FAILURE(backend_.add_lease(negotiation_, listing));
  }

  RepositoryResult<ContactRevealResponse> request(std::string_view buyer = "agent-1") {
    return store_->request(negotiation_, buyer, "reveal-key", "2026-03-01T10:00:00Z");
  }

  Backend backend_;
  std::unique_ptr<ContactRevealRepository> store_;
  std::string negotiation_;
};

TYPED_TEST_SUITE(ContactRevealStoreContract, test_support::Backends, test_support::BackendName);

TYPED_TEST(ContactRevealStoreContract, ConcurrentRequestsForOneNegotiationShareOneReveal) {
  constexpr int kThreads = 8;
  // Connections opened beforehand, so that the requests meet at the store, not at connect.
  run_concurrently(kThreads, [&](int) { EXPECT_TRUE(this->store_->get("rev_missing")); });
  std::vector<RepositoryResult<ContactRevealResponse>> results(kThreads,
                                                               std::unexpected(RepositoryError{}));

  run_concurrently(kThreads,
                   [&](int i) { results[i] = this->request("agent-" + std::to_string(i)); });

  for (const auto& result : results) {
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(*result, *results[0]);
  }
  EXPECT_EQ(this->store_->get_by_negotiation(this->negotiation_).value(), *results[0]);
  this->backend_.expect_rows("contact_reveals", "negotiation_id", this->negotiation_, 1);
}

TYPED_TEST(ContactRevealStoreContract, ConcurrentApprovalsLetExactlyOneThrough) {
  const auto requested = this->request();
  ASSERT_TRUE(requested) << requested.error().message;
  const std::string reveal_id = requested->reveal_id;
  constexpr int kThreads = 8;
  run_concurrently(kThreads, [&](int) { EXPECT_TRUE(this->store_->get(reveal_id)); });
  std::vector<RepositoryResult<ContactRevealResponse>> results(kThreads,
                                                               std::unexpected(RepositoryError{}));

  run_concurrently(kThreads, [&](int i) {
    results[i] = this->store_->approve(reveal_id, "2026-03-01T11:00:0" + std::to_string(i) + "Z");
  });

  const auto winner = std::ranges::find_if(results, [](const auto& r) { return r.has_value(); });
  ASSERT_NE(winner, results.end());
  for (const auto& result : results) {
    if (&result != &*winner) {
      ASSERT_FALSE(result.has_value()) << "two approvals succeeded";
      EXPECT_EQ(result.error(), RepositoryError::conflict("contact reveal is not pending"));
    }
  }
  EXPECT_EQ(this->store_->get(reveal_id).value(), **winner);
}

}  // namespace
}  // namespace repositories
