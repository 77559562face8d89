/*
 * Checks how the in-memory lease store numbers leases, writes their expiry, and frees a listing
 * when its lease is cancelled. The tests create leases through one helper and look up a listing's
 * active lease through another, so they see the numbering and the active state only from outside.
 * A number is drawn only by a creation that succeeds, and a listing has at most one active lease
 * at a time. The last two tests run twelve calls through run_concurrently to show that this also
 * holds under contention.
 */
#include "repositories/memory/in_memory_reservation_repository.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "repositories/support/run_concurrently.hpp"

namespace repositories {
namespace {

using test_support::run_concurrently;

constexpr std::string_view kReservedAt = "2026-03-01T10:00:00Z";
constexpr std::string_view kReservedLater = "2026-03-01T12:00:00Z";

class InMemoryReservationRepositoryTest : public ::testing::Test {
 protected:
  // The two wrapper types keep the listing and negotiation ids from being swapped in create_lease.
  // This helper takes both as plain text, so their order matters here.
  RepositoryResult<ReservationLease> create(std::string_view listing,
                                            std::string_view negotiation = "neg_x",
                                            std::int64_t ttl_seconds = 3600) {
    return store_.create_lease(LeaseListingId{listing}, LeaseNegotiationId{negotiation}, "agent-1",
                               kReservedAt, ttl_seconds);
  }
  std::optional<ReservationLease> active(std::string_view listing) {
    return store_.get_active_lease(listing).value();
  }

  InMemoryReservationRepository store_;
};

const RepositoryError kActiveLeaseConflict =
    RepositoryError::conflict("listing already has an active reservation lease");

TEST_F(InMemoryReservationRepositoryTest, ANewLeaseIsActiveWithItsExpiryWrittenAsText) {
  const auto lease = create("lst_000001", "neg_lst_000001", 3600);

  ASSERT_TRUE(lease.has_value());
  // The expiry is the creation time with the ttl appended as text, not a computed time: 3600
  // seconds from 10:00 stays "2026-03-01T10:00:00Z+3600s" and does not become 11:00.
  const ReservationLease expected{
      .lease_id = "lease_000001",
      .negotiation_id = "neg_lst_000001",
      .listing_id = "lst_000001",
      .reserved_by = "agent-1",
      .status = "active",
      .expires_at = "2026-03-01T10:00:00Z+3600s",
      .created_at = std::string(kReservedAt),
      .updated_at = std::string(kReservedAt),
  };
  EXPECT_EQ(*lease, expected);
  EXPECT_EQ(active("lst_000001"), expected);
  EXPECT_EQ(active("lst_000002"), std::nullopt);
}

TEST_F(InMemoryReservationRepositoryTest, RefusedCreationsUseNoLeaseNumber) {
  for (const std::int64_t ttl : {0, -5}) {
    SCOPED_TRACE(ttl);
    EXPECT_EQ(create("lst_a", "neg_a", ttl).error(),
              RepositoryError::validation("ttl_seconds must be positive"));
  }
  // Two creations with a bad ttl came before, yet this lease gets number 1. The conflict on the
  // next line draws nothing either, which leaves number 2 for lst_b.
  EXPECT_EQ(create("lst_a").value().lease_id, "lease_000001");
  EXPECT_EQ(create("lst_a").error(), kActiveLeaseConflict);
  EXPECT_EQ(create("lst_b").value().lease_id, "lease_000002");
}

TEST_F(InMemoryReservationRepositoryTest, CancellingFreesTheListingAndKeepsTheLease) {
  const ReservationLease first = create("lst_a").value();

  const auto cancelled = store_.cancel_lease(first.lease_id, kReservedLater).value();

  // Only status and updated_at may differ from the first lease; expires_at stays, although the
  // lease has ended.
  ReservationLease expected = first;
  expected.status = "cancelled";
  expected.updated_at = kReservedLater;
  EXPECT_EQ(cancelled, expected);
  EXPECT_EQ(active("lst_a"), std::nullopt);
  EXPECT_EQ(create("lst_a").value().lease_id, "lease_000002");

  // Cancelling again succeeds and moves the time, but does not free the listing's newer lease.
  const auto again = store_.cancel_lease(first.lease_id, "2026-03-02T00:00:00Z").value();
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->updated_at, "2026-03-02T00:00:00Z");
  EXPECT_EQ(again->expires_at, first.expires_at);
  ASSERT_TRUE(active("lst_a").has_value());
  EXPECT_EQ(active("lst_a")->lease_id, "lease_000002");
}

TEST_F(InMemoryReservationRepositoryTest, CancellingAnUnknownLeaseChangesNothing) {
  const ReservationLease lease = create("lst_a").value();

  // This is the number the next creation would get, so no lease has it yet. An unknown id is a
  // success with an empty optional, not an error, and ids are matched with regard to case.
  EXPECT_EQ(store_.cancel_lease("lease_000002", kReservedLater).value(), std::nullopt);
  EXPECT_EQ(store_.cancel_lease("LEASE_000001", kReservedLater).value(), std::nullopt);
  EXPECT_EQ(active("lst_a"), lease);
}

// Which creation wins is the contract tests' matter; here, that the refused ones draw no number.
TEST_F(InMemoryReservationRepositoryTest, ConcurrentRefusedCreationsUseNoLeaseNumber) {
  constexpr int kCalls = 12;
  // Every slot exists before the calls start and each call writes only its own, so the vector
  // needs no lock. A slot that was never written would count as refused.
  std::vector<RepositoryResult<ReservationLease>> results(kCalls,
                                                          std::unexpected(RepositoryError{}));

  run_concurrently(kCalls,
                   [&](int i) { results[i] = create("lst_a", "neg_" + std::to_string(i)); });

  const auto created = std::ranges::find_if(results, [](const auto& r) { return r.has_value(); });
  ASSERT_NE(created, results.end());
  EXPECT_EQ((*created)->lease_id, "lease_000001");
  // Eleven calls were refused; had they drawn numbers, this lease would be number 13.
  EXPECT_EQ(create("lst_b").value().lease_id, "lease_000002");
}

TEST_F(InMemoryReservationRepositoryTest, ConcurrentCreationsOnDistinctListingsGetDistinctNumbers) {
  constexpr int kCalls = 12;
  std::vector<std::string> ids(kCalls);

  run_concurrently(kCalls, [&](int i) {
    const std::string listing = "lst_" + std::to_string(i);
    ids[i] = create(listing).value().lease_id;
    // Even calls cancel at once, so cancellations run in between the creations of other calls.
    if (i % 2 == 0) store_.cancel_lease(ids[i], kReservedLater).value();
  });

  const std::set<std::string> distinct(ids.begin(), ids.end());
  EXPECT_EQ(distinct.size(), kCalls);
  // Twelve distinct ids from 1 to 12 leave no gap. The zero padding makes the set's text order
  // agree with the numeric order.
  EXPECT_EQ(*distinct.begin(), "lease_000001");
  EXPECT_EQ(*distinct.rbegin(), "lease_000012");
  for (int i = 0; i < kCalls; ++i) {
    EXPECT_EQ(active("lst_" + std::to_string(i)).has_value(), i % 2 != 0);
  }
}

}  // namespace
}  // namespace repositories
