/*
 * Drives the Postgres lease store against a live database and checks how leases are granted, read
 * back and cancelled. SetUp inserts a listing first, because a lease on an unknown listing is
 * refused. The tests then follow a listing through create, active and cancel_lease: while a row
 * with the exact status 'active' exists, no second lease is granted, and passing expires_at does
 * not end it.
 */
#include "repositories/postgres/pg_reservation_repository.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "pg/support/negotiation_side_fixture.hpp"

namespace repositories {
namespace {

using namespace std::chrono_literals;
using pg_test::unique_id;

constexpr std::string_view kReservedAt = "2026-03-01T10:00:00Z";

class PgReservations : public pg_test::NegotiationSideTest {
 protected:
  void SetUp() override {
    NegotiationSideTest::SetUp();
    // Stops when the base SetUp failed, since the repository and the listing both need its
    // database.
    if (HasFatalFailure()) return;
    repository_.emplace(pool_);
    listing_ = unique_id("lst");
    insert_listing(listing_);
  }

  RepositoryResult<ReservationLease> create(std::string_view listing_id,
                                            std::string_view now = kReservedAt,
                                            std::int64_t ttl_seconds = 3600) {
    // The negotiation id is made from the listing id, so a test can rebuild it: listing "lst_1"
    // gives "neg_lst_1". The two wrapper types keep the ids from being swapped in the call.
    return repository_->create_lease(LeaseListingId(listing_id),
                                     LeaseNegotiationId("neg_" + std::string(listing_id)),
                                     "agent-1", now, ttl_seconds);
  }

  // A failed read is recorded as a test failure and then looks like an absent lease, so a test
  // that expects no lease still fails when the query breaks.
  std::optional<ReservationLease> active() {
    const auto lease = repository_->get_active_lease(listing_);
    EXPECT_TRUE(lease) << lease.error().message;
    return lease ? *lease : std::nullopt;
  }

  // Counts the rows of listing_ in any status, which shows whether a refused create left something
  // behind.
  long lease_rows() {
    return run("SELECT lease_id FROM reservation_leases WHERE listing_id = $1",
               {pg::Param::text(listing_)})
        .row_count();
  }

  std::optional<PgReservationRepository> repository_;
  std::string listing_;
};

TEST_F(PgReservations, CreateLeaseStoresAnActiveLeaseWithRealTimesInUtc) {
  struct Case {
    std::string_view now;
    std::int64_t ttl_seconds;
    std::string_view created_at;
    std::string_view expires_at;
  };
  // The expiry is the start plus the ttl: 12:00 at +02:00 is 10:00 UTC, and 3600 seconds later it
  // is 11:00. The last case shows that fractions are cut, not rounded: 23:59:59.9 reads back as
  // 23:59:59, and one second later, 00:00:00.9 of the new year, as 00:00:00.
  const std::vector<Case> cases = {
      {"2026-03-01T10:00:00Z", 3600, "2026-03-01T10:00:00Z", "2026-03-01T11:00:00Z"},
      {"2026-03-01T12:00:00+02:00", 3600, "2026-03-01T10:00:00Z", "2026-03-01T11:00:00Z"},
      {"2026-12-31T23:59:59.9Z", 1, "2026-12-31T23:59:59Z", "2027-01-01T00:00:00Z"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.now);
    // Each case needs its own listing, because the lease of the case before would block a shared
    // one.
    const std::string listing = unique_id("lst");
    insert_listing(listing);
    const auto lease = create(listing, c.now, c.ttl_seconds);
    ASSERT_TRUE(lease) << lease.error().message;
    // The store chooses the id, so only its form can be checked: at least six digits after the
    // prefix. The actual id is then copied into the expected lease.
    EXPECT_THAT(lease->lease_id, testing::MatchesRegex("lease_[0-9]{6,}"));
    const ReservationLease expected{
        .lease_id = lease->lease_id,
        .negotiation_id = "neg_" + listing,
        .listing_id = listing,
        .reserved_by = "agent-1",
        .status = "active",
        .expires_at = std::string(c.expires_at),
        .created_at = std::string(c.created_at),
        .updated_at = std::string(c.created_at),
    };
    EXPECT_EQ(*lease, expected);
    EXPECT_EQ(repository_->get_active_lease(listing).value(), expected);
  }
}

TEST_F(PgReservations, CreateLeaseRefusals) {
  ASSERT_TRUE(create(listing_));
  struct Case {
    const char* name;
    std::string listing_id;
    std::int64_t ttl_seconds;
    RepositoryError error;
  };
  // The first two cases also fix the order of the checks: a bad ttl is reported even when the
  // listing does not exist or is already leased, so it is checked ahead of both.
  const std::vector<Case> cases = {
      {"ttl 0", unique_id("lst"), 0, RepositoryError::validation("ttl_seconds must be positive")},
      {"ttl -5", listing_, -5, RepositoryError::validation("ttl_seconds must be positive")},
      {"no such listing", unique_id("lst"), 3600, RepositoryError::not_found("listing not found")},
      {"listing already leased", listing_, 3600,
       RepositoryError::conflict("listing already has an active reservation lease")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto lease = create(c.listing_id, kReservedAt, c.ttl_seconds);
    ASSERT_FALSE(lease);
    EXPECT_EQ(lease.error(), c.error);
  }
  // Only the lease made at the start remains; the refused calls on this listing added no row.
  EXPECT_EQ(lease_rows(), 1);
}

TEST_F(PgReservations, AnActiveLeaseBlocksItsListingLongAfterItsExpiry) {
  // Runs out one second into the year 2000, so it is long expired by any clock, yet it still
  // blocks the listing and is still returned as the active lease.
  ASSERT_TRUE(create(listing_, "2000-01-01T00:00:00Z", 1));
  const auto second = create(listing_);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(),
            RepositoryError::conflict("listing already has an active reservation lease"));
  EXPECT_EQ(active()->created_at, "2000-01-01T00:00:00Z");
}

TEST_F(PgReservations, ATtlBelowOneIsRefusedWithoutTakingAConnection) {
  PgReservationRepository unreachable(pg_test::unreachable_pool());
  const auto start = std::chrono::steady_clock::now();
  // A ttl of 0 must be refused before a connection is sought. This pool cannot give one, so a
  // later check would show as another kind of error or as a long wait.
  const auto lease = unreachable.create_lease(LeaseListingId("lst_x"), LeaseNegotiationId("neg_x"),
                                              "agent-1", kReservedAt, 0);
  ASSERT_FALSE(lease);
  EXPECT_EQ(lease.error().kind, RepositoryErrorKind::Validation);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

TEST_F(PgReservations, CancelFreesTheListingAndCanBeRepeated) {
  EXPECT_EQ(active(), std::nullopt);  // never leased
  const auto first = create(listing_);
  ASSERT_TRUE(first) << first.error().message;

  // Cancelling changes the status and updated_at only: 12:30 at +02:00 becomes 10:30 UTC, while
  // the expiry and the creation time stay.
  const auto cancelled = repository_->cancel_lease(first->lease_id, "2026-03-01T12:30:00+02:00");
  ASSERT_TRUE(cancelled) << cancelled.error().message;
  ReservationLease expected = *first;
  expected.status = "cancelled";
  expected.updated_at = "2026-03-01T10:30:00Z";
  EXPECT_EQ(*cancelled, expected);
  EXPECT_EQ(active(), std::nullopt);

  // A second cancel is no error, but it is not without effect either: updated_at moves on to the
  // new time.
  const auto again = repository_->cancel_lease(first->lease_id, "2026-03-01T11:00:00Z");
  ASSERT_TRUE(again) << again.error().message;
  expected.updated_at = "2026-03-01T11:00:00Z";
  EXPECT_EQ(*again, expected);

  const auto second = create(listing_, "2026-03-01T11:00:00Z");
  ASSERT_TRUE(second) << second.error().message;
  EXPECT_NE(second->lease_id, first->lease_id);
  EXPECT_EQ(active(), *second);

  // An unknown lease id gives a successful result with no lease in it, so callers must check both
  // levels.
  const auto missing = repository_->cancel_lease("lease_missing", kReservedAt);
  ASSERT_TRUE(missing) << missing.error().message;
  EXPECT_EQ(*missing, std::nullopt);
}

TEST_F(PgReservations, TheActiveLeaseIsTheNewestRowWhoseStatusIsExactlyActive) {
  // Rows written by something else: an older cancelled one, the active one (the schema allows
  // one per listing), and a newer one in capitals that counts for nothing.
  const auto insert = [&](std::string_view lease_id, std::string_view status,
                          std::string_view created_at) {
    // The listing is added to the lease id to keep it unique across runs. One time fills all three
    // time columns, so these leases expire the moment they begin, which does not matter for being
    // active.
    run("INSERT INTO reservation_leases (lease_id, negotiation_id, listing_id, reserved_by, "
        "status, expires_at, created_at, updated_at) VALUES ($1, 'neg_x', $2, 'agent-9', $3, "
        "$4::timestamptz, $4::timestamptz, $4::timestamptz)",
        {pg::Param::text(std::string(lease_id) + listing_), pg::Param::text(listing_),
         pg::Param::text(status), pg::Param::text(created_at)});
  };
  insert("old_", "cancelled", "2026-01-01T00:00:00Z");
  insert("new_", "active", "2026-02-01T00:00:00Z");
  // The newest row of the three. A query that went by age alone, or ignored case, would return
  // this one instead of "new_".
  insert("caps_", "ACTIVE", "2026-03-01T00:00:00Z");
  const auto lease = active();
  ASSERT_TRUE(lease);
  EXPECT_EQ(lease->lease_id, "new_" + listing_);

  // Cancels only the row in lower case. The one in capitals stays, and it must neither be returned
  // as active nor block the create below.
  run("UPDATE reservation_leases SET status = 'cancelled' WHERE listing_id = $1 AND status = "
      "'active'",
      {pg::Param::text(listing_)});
  EXPECT_EQ(active(), std::nullopt);
  EXPECT_TRUE(create(listing_));  // the capitalised row blocks nothing
}

}  // namespace
}  // namespace repositories
