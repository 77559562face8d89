// The lease releaser of the PostgreSQL back end: it frees the listing of a lease left by a call
// that ran out of time, after the call, through locks, and never under a stored negotiation.

#include "repositories/postgres/pg_lease_releaser.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <initializer_list>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "deadline/deadline.hpp"
#include "mcp/support/captured_stderr.hpp"
#include "pg/abandoned_statements.hpp"
#include "pg/support/negotiation_side_fixture.hpp"
#include "pg/support/planted_failure.hpp"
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
  // These tests lock the tables a release needs, and time releases that others' locks would
  // hold up: they take turns with each other and with the end-to-end tests that lock the same
  // tables (the test runner starts each test as a process of its own), through a file lock.
  static constexpr const char* kSerialLock = "/tmp/marketplace-e2e-timeout-cleanup.lock";

  void SetUp() override {
    serial_ = ::open(kSerialLock, O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    ASSERT_GE(serial_, 0) << "cannot open " << kSerialLock;
    ASSERT_EQ(::flock(serial_, LOCK_EX), 0);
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

  void release() {
    releaser_->release(AbandonedLease{lease_id_, negotiation(), std::string(kNow)});
  }

  // The lease's status, read on the helper pool.
  std::string status() { return status_of(lease_id_); }
  std::string status_of(const std::string& lease_id) {
    return text_of("SELECT status FROM reservation_leases WHERE lease_id = $1",
                   {pg::Param::text(lease_id)}, "status")
        .value_or("missing");
  }

  // Waits (up to `limit`) until the lease is cancelled; how long it took.
  Clock::duration wait_until_cancelled(const std::string& lease_id,
                                       std::chrono::milliseconds limit) {
    const auto start = Clock::now();
    while (status_of(lease_id) != "cancelled" && Clock::now() - start < limit) {
      std::this_thread::sleep_for(10ms);
    }
    return Clock::now() - start;
  }

  // Waits (up to `limit`) until the releaser has no more than `left` releases to do; how long it
  // took. A release's update is seen a moment before the releaser takes it off its queue.
  Clock::duration wait_until_done(std::chrono::milliseconds limit, std::size_t left = 0) {
    const auto start = Clock::now();
    while (releaser_->pending() > left && Clock::now() - start < limit) {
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

  // A transaction of another session that ran `sql`; none (and a failed test) when that failed.
  std::optional<pg::Transaction> hold(const std::string& sql,
                                      std::initializer_list<pg::Param> params = {}) {
    auto connection = helper_pool().acquire();
    if (!connection) {
      ADD_FAILURE() << connection.error().message;
      return std::nullopt;
    }
    auto transaction = pg::Transaction::begin(std::move(*connection));
    if (!transaction) {
      ADD_FAILURE() << transaction.error().message;
      return std::nullopt;
    }
    if (const auto done = transaction->execute(sql, params); !done) {
      ADD_FAILURE() << sql << ": " << done.error().message;
      return std::nullopt;
    }
    return std::move(*transaction);
  }
  std::optional<pg::Transaction> lock(std::string_view table) {
    return hold("LOCK TABLE " + std::string(table) + " IN ACCESS EXCLUSIVE MODE");
  }

  void TearDown() override {
    releaser_.reset();
    NegotiationSideTest::TearDown();
    if (serial_ >= 0) ::close(serial_);  // closing releases the lock
  }

  int serial_ = -1;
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

// The release a reject leaves cancels the listing's active lease only once the negotiation is
// cancelled: a reject whose change never committed leaves the negotiation its lease.
TEST_F(PgLeaseRelease, CancelsTheLeaseOfARejectedListingOnlyOnceItsNegotiationIsCancelled) {
  struct Case {
    const char* name;
    std::optional<std::string_view> negotiation_status;
    std::string_view lease_status;
  };
  for (const Case& c :
       {Case{"cancelled", "cancelled", "cancelled"}, Case{"still reserved", "reserved", "active"},
        Case{"no negotiation", std::nullopt, "active"}}) {
    SCOPED_TRACE(c.name);
    new_lease();
    if (c.negotiation_status) {
      store_negotiation(lease_id_);
      run("UPDATE negotiations SET status = $2 WHERE negotiation_id = $1",
          {pg::Param::text(negotiation()), pg::Param::text(*c.negotiation_status)});
    }
    releaser_->release(RejectedListing{listing_, negotiation(), std::string(kNow)});
    wait_until_done(5s);
    EXPECT_EQ(releaser_->pending(), 0U);
    EXPECT_EQ(status(), c.lease_status);
  }
}

// The call goes on at once; the release waits out a lock on either table it needs, trying again
// past the length of one try, and the listing is free within moments of the lock's end.
TEST_F(PgLeaseRelease, WaitsOutALockAndFreesTheListingAsItEnds) {
  for (const std::string_view table : {"negotiations", "reservation_leases"}) {
    SCOPED_TRACE(table);
    new_lease();
    std::optional<pg::Transaction> holder = lock(table);
    ASSERT_TRUE(holder);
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

// A release that waits on a row lock another session holds gets its turn and waits no longer
// than a moment each time: the releases queued after it are done while it is still locked, and
// it follows within moments of the lock's end.
TEST_F(PgLeaseRelease, AReleaseThatWaitsOnALockedRowHoldsUpNoOther) {
  const std::string locked_lease = lease_id_;
  std::optional<pg::Transaction> holder =
      hold("SELECT 1 FROM reservation_leases WHERE lease_id = $1 FOR UPDATE",
           {pg::Param::text(lease_id_)});
  ASSERT_TRUE(holder);
  release();
  std::this_thread::sleep_for(500ms);  // the releaser is at the locked row by now
  std::vector<std::string> others;
  for (int i = 0; i < 2; ++i) {
    new_lease();
    others.push_back(lease_id_);
    release();
  }
  for (const std::string& lease : others) {
    SCOPED_TRACE(lease);
    EXPECT_LT(wait_until_cancelled(lease, 5s), test_support::for_this_build(1s));
    EXPECT_EQ(status_of(lease), "cancelled");
  }
  EXPECT_EQ(status_of(locked_lease), "active");
  wait_until_done(test_support::for_this_build(1s), 1);
  EXPECT_EQ(releaser_->pending(), 1U);
  holder.reset();
  EXPECT_LT(wait_until_cancelled(locked_lease, 5s), test_support::for_this_build(1s));
  EXPECT_EQ(status_of(locked_lease), "cancelled");
}

// A release that fails every time (here a trigger rejects the update of its lease) holds up no
// other, says so on standard error once within seconds, and is tried until it goes through.
TEST_F(PgLeaseRelease, AReleaseThatKeepsFailingSaysSoAndIsTriedUntilItIsDone) {
  const std::string failing_lease = lease_id_;
  const std::string function = "reject_" + listing_;
  run("CREATE FUNCTION " + function +
      "() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN RAISE EXCEPTION 'rejected by a trigger'; "
      "END $$");
  run("CREATE TRIGGER " + function +
      " BEFORE UPDATE ON reservation_leases FOR EACH ROW WHEN "
      "(OLD.lease_id = '" +
      failing_lease + "') EXECUTE FUNCTION " + function + "()");
  mcp_test::CapturedStderr captured;
  release();
  new_lease();
  release();
  EXPECT_LT(wait_until_cancelled(lease_id_, 5s), test_support::for_this_build(1s));
  std::this_thread::sleep_for(4500ms);  // past the first report, well before the next
  EXPECT_EQ(releaser_->pending(), 1U);
  EXPECT_EQ(status_of(failing_lease), "active");
  run("DROP TRIGGER " + function + " ON reservation_leases");
  run("DROP FUNCTION " + function + "()");
  EXPECT_LT(wait_until_cancelled(failing_lease, 5s), test_support::for_this_build(1500ms));
  EXPECT_EQ(status_of(failing_lease), "cancelled");
  // The line carries the last failure, which need not be the trigger's (a lock of another session).
  const std::string told = captured.take();
  const std::string line =
      "[pg] the release of lease " + failing_lease + " keeps failing, still trying: ";
  EXPECT_NE(told.find(line), std::string::npos) << told;
  EXPECT_EQ(told.find(line), told.rfind(line)) << "told more than once: " << told;
}

// A release that finds no thread to run it stays queued and is told on standard error; the next
// release starts the thread and both are done, and at the exit a releaser that can start no
// thread at all does its releases on the exiting thread.
TEST_F(PgLeaseRelease, AReleaseThatGetsNoThreadIsDoneByTheNextOneOrAtTheExit) {
  int refusals = 1;
  const auto start_thread = [&refusals](std::function<void()> body) {
    if (refusals-- > 0)
      throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    return std::thread(std::move(body));
  };
  {
    PgLeaseReleaser releaser(pool_, start_thread);
    mcp_test::CapturedStderr captured;
    const std::string first = lease_id_;
    releaser.release(AbandonedLease{lease_id_, negotiation(), std::string(kNow)});
    const std::string told = captured.take();
    EXPECT_NE(told.find("[pg] the lease releaser cannot start its thread"), std::string::npos)
        << told;
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(releaser.pending(), 1U);
    EXPECT_EQ(status_of(first), "active");
    new_lease();
    releaser.release(AbandonedLease{lease_id_, negotiation(), std::string(kNow)});
    EXPECT_TRUE(releaser.finish(Clock::now() + 5s));
    EXPECT_EQ(status_of(first), "cancelled");
    EXPECT_EQ(status(), "cancelled");
  }
  refusals = 1'000;
  {
    PgLeaseReleaser releaser(pool_, start_thread);
    mcp_test::CapturedStderr captured;
    new_lease();
    releaser.release(AbandonedLease{lease_id_, negotiation(), std::string(kNow)});
    EXPECT_TRUE(releaser.finish(Clock::now() + 5s));
    EXPECT_EQ(releaser.pending(), 0U);
    EXPECT_EQ(status(), "cancelled");
  }
}

// Memory that runs out in the releaser's thread, or in the thread that settles an abandoned
// statement, ends neither the process nor the release: the release is tried again and done.
TEST_F(PgLeaseRelease, MemoryThatRunsOutInTheBackgroundThreadsEndsNoRelease) {
  pg_test::plant_failure_in_any_thread(std::make_exception_ptr(std::bad_alloc()));
  release();  // the releaser's first exchange fails
  for (const auto start = Clock::now();
       !pg_test::planted_failure_taken() && Clock::now() - start < 5s;) {
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_TRUE(pg_test::planted_failure_taken());
  wait_until_done(5s);
  EXPECT_EQ(releaser_->pending(), 0U);
  EXPECT_EQ(status(), "cancelled");

  // The thread that settles a statement abandoned at its deadline reads the server's answers.
  const std::uint64_t mark = [&] {
    auto connection = pool_->acquire();
    EXPECT_TRUE(connection) << connection.error().message;
    if (!connection) return std::uint64_t{0};
    {
      const deadline::Scoped call_deadline(Clock::now() + 200ms);
      EXPECT_THROW((void)connection->execute("SELECT pg_sleep(2)"), deadline::Reached);
    }
    pg_test::plant_failure_in_any_thread(std::make_exception_ptr(std::bad_alloc()));
    return pool_->abandoned_statements().mark() + 1;
  }();
  ASSERT_NE(mark, 0U);
  for (const auto start = Clock::now();
       !pg_test::planted_failure_taken() && Clock::now() - start < 5s;) {
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_TRUE(pg_test::planted_failure_taken());
  {
    const deadline::Scoped settle_time(Clock::now() + 5s);
    EXPECT_NO_THROW(pool_->abandoned_statements().wait_until_settled(mark));
  }
  new_lease();
  release();
  wait_until_done(5s);
  EXPECT_EQ(status(), "cancelled");
}

// The deadline cuts the answer to the lease's COMMIT, which the server still carries out (a
// deferred trigger holds it past the deadline and lets no cancel stop it): the lease is stored
// though the call never learnt its id, and the releaser frees the listing once the commit is over.
TEST_F(PgLeaseRelease, FreesALeaseWhoseCommitAnswerTheDeadlineCut) {
  const std::string listing = unique_id("lst");
  insert_listing(listing);
  const std::string function = "slow_commit_" + listing;
  run("CREATE FUNCTION " + function +
      "() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN BEGIN PERFORM pg_sleep(1.5); EXCEPTION "
      "WHEN query_canceled THEN NULL; END; RETURN NULL; END $$");
  run("CREATE CONSTRAINT TRIGGER " + function +
      " AFTER INSERT ON reservation_leases "
      "DEFERRABLE INITIALLY DEFERRED FOR EACH ROW WHEN (NEW.listing_id = '" +
      listing + "') EXECUTE FUNCTION " + function + "()");
  PgReservationRepository releasing_leases(
      pool_, std::shared_ptr<LeaseReleaser>(std::shared_ptr<void>(), &*releaser_));
  {
    const deadline::Scoped call_deadline(Clock::now() + 500ms);
    EXPECT_THROW(
        (void)releasing_leases.create_lease(
            LeaseListingId(listing), LeaseNegotiationId("neg_" + listing), "agent-1", kNow, 3600),
        deadline::Reached);
  }
  EXPECT_EQ(releaser_->pending(), 1U);
  wait_until_done(test_support::for_this_build(6s));
  EXPECT_EQ(releaser_->pending(), 0U);
  run("DROP TRIGGER " + function + " ON reservation_leases");
  run("DROP FUNCTION " + function + "()");
  EXPECT_EQ(text_of("SELECT string_agg(status, ',') AS statuses FROM reservation_leases "
                    "WHERE listing_id = $1",
                    {pg::Param::text(listing)}, "statuses"),
            "cancelled");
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
