// The lease releaser of the PostgreSQL back end: it frees the listing of a lease left by a call
// that ran out of time, after the call, through locks, and never under a stored negotiation.

#include "repositories/postgres/pg_lease_releaser.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "deadline/deadline.hpp"
#include "pg/abandoned_statements.hpp"
#include "pg/support/negotiation_side_fixture.hpp"
#include "pg/transaction.hpp"
#include "repositories/postgres/pg_reservation_repository.hpp"
#include "support/build_speed.hpp"

namespace repositories {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using pg_test::unique_id;

constexpr std::string_view kNow = "2026-03-01T10:00:00Z";

class PgLeaseRelease : public pg_test::NegotiationSideTest {
 protected:
  void SetUp() override {
    NegotiationSideTest::SetUp();
    if (HasFatalFailure()) return;
    releaser_.emplace(pool_);
    leases_.emplace(pool_);
    new_lease();
  }

  // A new listing with an active lease, which the test then works on.
  void new_lease() {
    listing_ = unique_id("lst");
    insert_listing(listing_);
    const auto lease = leases_->create_lease(
        LeaseListingId(listing_), LeaseNegotiationId(negotiation()), "agent-1", kNow, 3600);
    ASSERT_TRUE(lease) << lease.error().message;
    lease_id_ = lease->lease_id;
  }

  std::string negotiation() const { return "neg_" + listing_; }

  void release() { releaser_->release({lease_id_, negotiation(), std::string(kNow)}); }

  // The lease's status, read on the helper pool.
  std::string status() {
    return text_of("SELECT status FROM reservation_leases WHERE lease_id = $1",
                   {pg::Param::text(lease_id_)}, "status")
        .value_or("missing");
  }

  // Waits (up to `limit`) until the releaser has nothing left to do; how long it took.
  Clock::duration wait_until_done(std::chrono::milliseconds limit) {
    const auto start = Clock::now();
    while (releaser_->pending() != 0 && Clock::now() - start < limit) {
      std::this_thread::sleep_for(10ms);
    }
    return Clock::now() - start;
  }

  void store_negotiation(std::string_view lease_id) {
    run("INSERT INTO negotiations (negotiation_id, listing_id, buyer_agent_id, status, "
        "offer_currency, latest_offer_amount, reservation_lease_id, offer_history, version, "
        "open_idempotency_key, created_at, updated_at) VALUES ($1, $2, 'agent-1', 'reserved', "
        "'EUR', 1, $3, '[]'::jsonb, 1, 'key', now(), now())",
        {pg::Param::text(negotiation()), pg::Param::text(listing_), pg::Param::text(lease_id)});
  }

  pg::Transaction lock(std::string_view table) {
    auto connection = helper_pool().acquire();
    EXPECT_TRUE(connection) << connection.error().message;
    auto transaction = pg::Transaction::begin(std::move(*connection));
    EXPECT_TRUE(transaction) << transaction.error().message;
    EXPECT_TRUE(
        transaction->execute("LOCK TABLE " + std::string(table) + " IN ACCESS EXCLUSIVE MODE"));
    return std::move(*transaction);
  }

  std::optional<PgLeaseReleaser> releaser_;
  std::optional<PgReservationRepository> leases_;
  std::string listing_;
  std::string lease_id_;
};

TEST_F(PgLeaseRelease, CancelsTheLeaseUnlessItsNegotiationHoldsIt) {
  struct Case {
    const char* name;
    bool stored;
    bool holds_this_lease;
    std::string_view status;
  };
  for (const Case& c :
       {Case{"no negotiation", false, false, "cancelled"},
        Case{"the negotiation holds the lease", true, true, "active"},
        Case{"an older negotiation of the id holds another lease", true, false, "cancelled"}}) {
    SCOPED_TRACE(c.name);
    new_lease();
    if (c.stored) store_negotiation(c.holds_this_lease ? lease_id_ : "lease_older");
    release();
    wait_until_done(5s);
    EXPECT_EQ(releaser_->pending(), 0U);
    EXPECT_EQ(status(), c.status);
  }
}

// The call goes on at once; the release waits out a lock on either table it needs, trying again
// past the length of one try, and the listing is free within moments of the lock's end.
TEST_F(PgLeaseRelease, WaitsOutALockAndFreesTheListingAsItEnds) {
  for (const std::string_view table : {"negotiations", "reservation_leases"}) {
    SCOPED_TRACE(table);
    new_lease();
    std::optional<pg::Transaction> holder(lock(table));
    const auto asked = Clock::now();
    release();
    EXPECT_LT(Clock::now() - asked, test_support::for_this_build(100ms));
    std::this_thread::sleep_for(1500ms);  // longer than one try
    EXPECT_EQ(releaser_->pending(), 1U);
    holder.reset();
    const auto took = wait_until_done(test_support::for_this_build(5s));
    EXPECT_LT(took, test_support::for_this_build(1s));
    EXPECT_EQ(status(), "cancelled");
  }
}

// A release waits for every statement abandoned on the pool before it was asked for, though
// nothing locks what it needs: one of them may be the insert of the negotiation that holds the
// lease. Here the abandoned statement's server process is stopped, so it cannot be over until
// the process runs again; then the release follows at once, however long it waited.
TEST_F(PgLeaseRelease, WaitsForStatementsAbandonedBeforeIt) {
  std::int32_t pid = 0;
  {
    auto connection = pool_->acquire();
    ASSERT_TRUE(connection) << connection.error().message;
    pid = backend_pid(*connection);
    ASSERT_EQ(::kill(pid, SIGSTOP), 0);
    const deadline::Scoped call_deadline(Clock::now() + 200ms);
    EXPECT_THROW((void)connection->execute("SELECT 1"), deadline::Reached);
  }
  release();
  std::this_thread::sleep_for(3s);
  EXPECT_EQ(releaser_->pending(), 1U);
  EXPECT_EQ(status(), "active");
  ASSERT_EQ(::kill(pid, SIGCONT), 0);
  const auto took = wait_until_done(test_support::for_this_build(5s));
  EXPECT_EQ(releaser_->pending(), 0U);
  EXPECT_LT(took, test_support::for_this_build(500ms));
  EXPECT_EQ(status(), "cancelled");
}

TEST(AbandonedStatements, AMarkIsSettledOnceEveryStatementUpToItIs) {
  pg::AbandonedStatements abandoned;
  EXPECT_TRUE(abandoned.settled_up_to(abandoned.mark()));
  const std::uint64_t first = abandoned.abandoned();
  const std::uint64_t second = abandoned.abandoned();
  const std::uint64_t mark = abandoned.mark();
  const std::uint64_t later = abandoned.abandoned();
  abandoned.settled(second);
  EXPECT_FALSE(abandoned.settled_up_to(mark));  // the first is still out
  {
    const deadline::Scoped short_wait(Clock::now() + 20ms);
    EXPECT_THROW(abandoned.wait_until_settled(mark), deadline::Reached);
  }
  std::thread settling([&] { abandoned.settled(first); });
  abandoned.wait_until_settled(mark);
  settling.join();
  EXPECT_TRUE(abandoned.settled_up_to(mark));  // a later one does not count
  EXPECT_FALSE(abandoned.settled_up_to(later));
}

}  // namespace
}  // namespace repositories
