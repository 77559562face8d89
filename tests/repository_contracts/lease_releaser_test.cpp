// What the lease releasers of both back ends do alike with the release a reject leaves.

#include "repositories/lease_releaser.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "repository_contracts/support/backends.hpp"

namespace repositories {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kRejectedAt = "2026-03-01T10:00:00Z";

template <class Backend>
class LeaseReleaserContract : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(backend_.start()); }

  // Whether `lease_id` is the listing's active lease.
  static bool is_active(ReservationRepository& leases, const std::string& listing_id,
                        const std::string& lease_id) {
    const auto active = leases.get_active_lease(listing_id);
    EXPECT_TRUE(active) << active.error().message;
    return active && *active && (*active)->lease_id == lease_id;
  }

  Backend backend_;
};

TYPED_TEST_SUITE(LeaseReleaserContract, test_support::Backends, test_support::BackendName);

// The release of a rejected listing may run long after the reject (behind other releases, once
// the server answers again): it cancels the lease the rejected negotiation held, and leaves alone
// a lease that the listing was given for another negotiation in the meantime.
TYPED_TEST(LeaseReleaserContract, TheReleaseOfARejectedListingCancelsOnlyItsNegotiationsLease) {
  struct Case {
    const char* name;
    bool rejected;              // the reject's change was stored
    bool newer_lease_of_other;  // its lease was cancelled and the listing leased to another
    bool released;              // the lease looked at after the release is cancelled
  };
  for (const Case& c : {Case{"its own lease", true, false, true},
                        Case{"a newer lease of another negotiation", true, true, false},
                        Case{"a reject that was not stored", false, false, false}}) {
    SCOPED_TRACE(c.name);
    const std::string listing = pg_test::unique_id("lst");
    const std::string negotiation = "neg_" + listing;
    ASSERT_NO_FATAL_FAILURE(this->backend_.add_listing(listing));
    const std::shared_ptr<NegotiationRepository> negotiations = this->backend_.negotiations();
    const std::shared_ptr<ReservationRepository> leases = this->backend_.reservations();
    const auto releaser = this->backend_.lease_releaser(negotiations, leases);

    const auto own = leases->create_lease(LeaseListingId{listing}, LeaseNegotiationId{negotiation},
                                          "agent-1", kRejectedAt, 3600);
    ASSERT_TRUE(own) << own.error().message;
    contract::NegotiationResponse held = test_support::reserved_negotiation(negotiation, listing);
    held.reservation_lease_id = own->lease_id;
    ASSERT_TRUE(negotiations->create(held, "open-key", kRejectedAt));
    if (c.rejected) {
      ASSERT_TRUE(negotiations->reject(negotiation, "reject-key", "seller-1", "SellerNegotiator",
                                       kRejectedAt));
    }
    std::string looked_at = own->lease_id;
    if (c.newer_lease_of_other) {
      ASSERT_TRUE(leases->cancel_lease(own->lease_id, kRejectedAt));
      const auto newer =
          leases->create_lease(LeaseListingId{listing}, LeaseNegotiationId{"neg_other-" + listing},
                               "agent-2", "2026-03-01T10:00:05Z", 3600);
      ASSERT_TRUE(newer) << newer.error().message;
      looked_at = newer->lease_id;
    }

    releaser->release(RejectedListing{listing, negotiation, std::string(kRejectedAt)});
    // Other tests lock these tables for seconds at a time; the release waits them out.
    ASSERT_TRUE(releaser->finish(std::chrono::steady_clock::now() + 30s));

    EXPECT_EQ(this->is_active(*leases, listing, looked_at), !c.released);
  }
}

}  // namespace
}  // namespace repositories
