// What every lease store does alike, in memory and in PostgreSQL.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "repositories/reservation_repository.hpp"
#include "repositories/support/run_concurrently.hpp"
#include "repository_contracts/support/backends.hpp"

namespace repositories {
namespace {

using test_support::run_concurrently;

// Checks that a lease store lets a listing have one active lease at a time. SetUp registers a
// fresh listing with the back end before any lease is made for it; create() then leases that
// listing and active() reads back the lease that holds it. The tests try a second lease long after
// the first has run out, and eight at once, and expect this same conflict from each creation that
// is refused.
const RepositoryError kActiveLeaseConflict =
    RepositoryError::conflict("listing already has an active reservation lease");

// Each test has a listing of its own that can be leased.
template <class Backend>
class ReservationStoreContract : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(backend_.start());
    store_ = backend_.reservations();
    listing_ = pg_test::unique_id("lst");
    ASSERT_NO_FATAL_FAILURE(backend_.add_listing(listing_));
  }

  RepositoryResult<ReservationLease> create(std::string_view now = "2026-03-01T10:00:00Z",
                                            std::int64_t ttl_seconds = 3600,
                                            std::string_view negotiation = "neg_x") {
    return store_->create_lease(LeaseListingId{listing_}, LeaseNegotiationId{negotiation},
                                "agent-1", now, ttl_seconds);
  }
  // A failed lookup also comes back as nullopt, but it fails the test first, so it cannot pass
  // unnoticed as "no active lease".
  std::optional<ReservationLease> active() {
    const auto lease = store_->get_active_lease(listing_);
    EXPECT_TRUE(lease) << lease.error().message;
    return lease ? *lease : std::nullopt;
  }

  Backend backend_;
  std::unique_ptr<ReservationRepository> store_;
  std::string listing_;
};

TYPED_TEST_SUITE(ReservationStoreContract, test_support::Backends, test_support::BackendName);

TYPED_TEST(ReservationStoreContract, AnActiveLeaseBlocksItsListingLongAfterItsExpiry) {
  // One second of life from 2000-01-01, then a request dated thirty years later. Time alone does
  // not free a listing: the old lease still blocks it and stays the active one.
  ASSERT_TRUE(this->create("2000-01-01T00:00:00Z", 1));
  const auto second = this->create("2030-01-01T00:00:00Z", 3600, "neg_b");
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), kActiveLeaseConflict);
  EXPECT_EQ(this->active()->created_at, "2000-01-01T00:00:00Z");
}

TYPED_TEST(ReservationStoreContract, ConcurrentCreationsForOneListingLetExactlyOneThrough) {
  constexpr int kThreads = 8;
  // Connections opened beforehand, so that the creations meet at the store, not at connect.
  run_concurrently(kThreads,
                   [&](int) { EXPECT_TRUE(this->store_->get_active_lease(this->listing_)); });
  std::vector<RepositoryResult<ReservationLease>> results(kThreads,
                                                          std::unexpected(RepositoryError{}));

  run_concurrently(kThreads, [&](int i) {
    // Each thread leases for a negotiation of its own, so the winner can be told apart when it is
    // compared with the active lease.
    results[i] = this->create("2026-03-01T10:00:00Z", 3600, "neg_" + std::to_string(i));
  });

  std::vector<ReservationLease> created;
  for (const auto& result : results) {
    if (result) {
      created.push_back(*result);
    } else {
      EXPECT_EQ(result.error(), kActiveLeaseConflict);
    }
  }
  ASSERT_EQ(created.size(), 1u);
  EXPECT_EQ(this->active(), created[0]);
  // Counts the rows in the table itself, where a refused creation could have left one that the
  // store does not show. For the in-memory back end this call does nothing.
  this->backend_.expect_rows("reservation_leases", "listing_id", this->listing_, 1);
}

}  // namespace
}  // namespace repositories
