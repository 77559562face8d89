#include "repositories/postgres/pg_lease_releaser.hpp"

#include <algorithm>
#include <exception>
#include <new>
#include <string_view>
#include <system_error>
#include <utility>
#include <variant>

#include "deadline/deadline.hpp"
#include "text/stderr_line.hpp"

namespace repositories {
namespace {

using Clock = std::chrono::steady_clock;

// In one statement, so that no negotiation can be stored with the lease between the look and
// the cancel; the statement runs only once the call's own insert is over, so whatever that
// stored is seen.
constexpr std::string_view kReleaseUnlessNegotiated =
    "UPDATE reservation_leases AS l SET status = 'cancelled', updated_at = $3::timestamptz "
    "WHERE l.lease_id = $1 AND l.status = 'active' AND NOT EXISTS (SELECT 1 FROM negotiations "
    "AS n WHERE n.negotiation_id = $2 AND n.reservation_lease_id = l.lease_id)";

// The reject's own cancel, finished: the lease the rejected negotiation holds on the listing,
// only once the negotiation is cancelled, so that a reject whose change never committed leaves
// the listing reserved for its negotiation. The release may run long after the call (behind
// other releases, once the server answers again): a lease that another session gave the listing
// for another negotiation in the meantime is not this reject's to cancel.
constexpr std::string_view kReleaseOfRejected =
    "UPDATE reservation_leases AS l SET status = 'cancelled', updated_at = $3::timestamptz "
    "WHERE l.listing_id = $1 AND l.negotiation_id = $2 AND l.status = 'active' AND EXISTS "
    "(SELECT 1 FROM negotiations AS n WHERE n.negotiation_id = $2 AND n.status = 'cancelled')";

// A release as its statement takes it ($1 the id, $2 the negotiation, $3 the time) and as
// standard error names it (what, then the id).
struct ReleaseParts {
  std::string_view statement;
  std::string_view what;
  std::string_view id;
  std::string_view negotiation_id;
  std::string_view now;
};
ReleaseParts parts_of(const AbandonedLease& lease) {
  return {kReleaseUnlessNegotiated, "lease ", lease.lease_id, lease.negotiation_id, lease.now};
}
ReleaseParts parts_of(const RejectedListing& listing) {
  return {kReleaseOfRejected, "the lease of listing ", listing.listing_id, listing.negotiation_id,
          listing.now};
}
template <class Release>
ReleaseParts parts_of(const Release& release) {
  return std::visit([](const auto& one) { return parts_of(one); }, release);
}

// A try that waits on a lock gives up after this long on the server, so that the other releases
// get their turn; it is tried again right after them, so the lease goes within moments of the
// lock's end. Anything else the server does not finish within a second ends the try too, and the
// client's own limit comes later.
constexpr std::chrono::milliseconds kLockLimitOnTheServer{200};
constexpr std::chrono::milliseconds kTryLimitOnTheServer{1'000};
constexpr std::chrono::milliseconds kTryLimit{1'500};
constexpr std::chrono::milliseconds kConnectLimit{5'000};
// How long the request to cancel a try that the server did not end may take.
constexpr std::chrono::milliseconds kCancelLimit{1'000};
// Failures that come quickly (no server, a broken table) are tried again less and less often.
constexpr std::chrono::milliseconds kFirstPause{10};
constexpr std::chrono::milliseconds kLongestPause{1'000};
// How often a release waiting for abandoned statements looks whether the releaser stops.
constexpr std::chrono::milliseconds kSettleLook{200};
// A release still failing this long after its first failure is told on standard error, and
// again at this interval while it keeps failing.
constexpr std::chrono::seconds kFirstReport{3};
constexpr std::chrono::seconds kReportInterval{60};

Clock::time_point earliest(std::optional<Clock::time_point> a, Clock::time_point b) {
  return a && *a < b ? *a : b;
}

// The cancel's own limit, within what is left before `until`.
std::chrono::milliseconds cancel_limit(std::optional<Clock::time_point> until) {
  if (!until) return kCancelLimit;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*until - Clock::now());
  return std::clamp(left, std::chrono::milliseconds{0}, kCancelLimit);
}

}  // namespace

std::thread PgLeaseReleaser::start_thread(std::function<void()> body) {
  return std::thread(std::move(body));
}

PgLeaseReleaser::PgLeaseReleaser(std::shared_ptr<pg::Pool> pool, ThreadStarter start_thread)
    : pool_(std::move(pool)), start_thread_(std::move(start_thread)) {}

PgLeaseReleaser::~PgLeaseReleaser() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  if (worker_.joinable()) worker_.join();
}

void PgLeaseReleaser::release(AbandonedLease lease) { enqueue(std::move(lease)); }

void PgLeaseReleaser::release(RejectedListing listing) { enqueue(std::move(listing)); }

void PgLeaseReleaser::enqueue(Release release) {
  bool queued_it = false;
  std::string untold;
  {
    const std::lock_guard lock(mutex_);
    try {
      queue_.emplace_back();  // before anything moves, so that a failure still knows the release
      queued_it = true;
    } catch (const std::bad_alloc&) {
    }
    if (queued_it) {
      Queued& queued = queue_.back();
      queued.release = std::move(release);
      // Taken under the lock, so that the marks grow along the queue.
      queued.abandoned_before = pool_->abandoned_statements().mark();
      queued.turn = ++turns_;
      queued.pause = kFirstPause;
      if (auto started = start_worker_locked(); !started) untold = std::move(started.error());
    }
  }
  changed_.notify_all();
  // Standard error is written outside the lock everywhere: a client that does not read it must
  // hold up neither the releases nor the exit.
  if (!queued_it) {
    const ReleaseParts lost = parts_of(release);
    text::write_stderr_line({"[pg] no memory to queue the release of ", lost.what, lost.id,
                             ": its listing stays reserved"});
  } else if (!untold.empty()) {
    text::write_stderr_line({untold});
  }
}

bool PgLeaseReleaser::finish(Clock::time_point until) {
  // A statement abandoned at its deadline, or when the calls were cut at the end of input, runs
  // on until the server has taken its cancel, and may commit when a lock it waits on ends: the
  // process must not end before that, or the cancel goes with it.
  pg::AbandonedStatements& abandoned = pool_->abandoned_statements();
  try {
    const deadline::Scoped bound(until);
    abandoned.wait_until_settled(abandoned.mark());
  } catch (const deadline::Reached&) {
    // Past the bound: the server's own statement limit is left to end them.
  }
  std::string untold;
  {
    std::unique_lock lock(mutex_);
    if (queue_.empty()) return true;
    auto started = start_worker_locked();
    if (started) return drained_.wait_until(lock, until, [&] { return queue_.empty(); });
    untold = std::move(started.error());
    if (releasing_in_caller_) {
      lock.unlock();
      if (!untold.empty()) text::write_stderr_line({untold});
      return false;
    }
    releasing_in_caller_ = true;
  }
  if (!untold.empty()) text::write_stderr_line({untold});
  run(until);
  const std::lock_guard lock(mutex_);
  releasing_in_caller_ = false;
  return queue_.empty();
}

std::size_t PgLeaseReleaser::pending() {
  const std::lock_guard lock(mutex_);
  return queue_.size();
}

std::expected<void, std::string> PgLeaseReleaser::start_worker_locked() {
  if (worker_.joinable()) return {};
  if (releasing_in_caller_) return std::unexpected(std::string());
  try {
    worker_ = start_thread_([this] { run(std::nullopt); });
    return {};
  } catch (const std::exception& failure) {
    try {
      return std::unexpected(std::string("[pg] the lease releaser cannot start its thread (") +
                             failure.what() + "): " + std::to_string(queue_.size()) +
                             " release(s) wait for the next release or the exit");
    } catch (const std::bad_alloc&) {
      return std::unexpected(std::string());
    }
  }
}

void PgLeaseReleaser::run(std::optional<Clock::time_point> until) {
  std::optional<pg::Connection> connection;
  while (step(connection, until)) {
  }
}

bool PgLeaseReleaser::step(std::optional<pg::Connection>& connection,
                           std::optional<Clock::time_point> until) {
  pg::AbandonedStatements& abandoned = pool_->abandoned_statements();
  std::unique_lock lock(mutex_);
  if (queue_.empty()) {
    drained_.notify_all();
    // The connection goes once there is nothing to release: an idle sidecar keeps no session
    // beyond its pool.
    if (connection) {
      lock.unlock();
      connection.reset();
      lock.lock();
    }
    if (until) return false;
    changed_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
  }
  if (stopping_) return false;
  const Clock::time_point now = Clock::now();
  if (until && now >= *until) return false;

  // The releases whose abandoned statements are all over form the front of the queue (the
  // marks grow along it). Of those that are due, the first after the one tried last goes next.
  auto chosen = queue_.end();
  std::optional<Clock::time_point> next_due = until;
  std::optional<std::uint64_t> unsettled_mark;
  for (auto it = queue_.begin(); it != queue_.end(); ++it) {
    if (!abandoned.settled_up_to(it->abandoned_before)) {
      unsettled_mark = it->abandoned_before;
      break;
    }
    if (it->next_try > now) {
      next_due = earliest(next_due, it->next_try);
      continue;
    }
    if (chosen == queue_.end() ||
        (chosen->turn <= last_turn_tried_ && it->turn > last_turn_tried_)) {
      chosen = it;
    }
  }

  if (chosen == queue_.end()) {
    if (!unsettled_mark) {
      const std::uint64_t queued_so_far = turns_;
      changed_.wait_until(lock, *next_due, [&] { return stopping_ || turns_ != queued_so_far; });
      return !stopping_;
    }
    // Not a failed try: the release must start the moment the last of those statements is over.
    lock.unlock();
    try {
      const deadline::Scoped look(earliest(next_due, now + kSettleLook));
      abandoned.wait_until_settled(*unsettled_mark);
    } catch (const deadline::Reached&) {
    }
    return true;
  }

  last_turn_tried_ = chosen->turn;
  lock.unlock();
  const Clock::time_point started = Clock::now();
  std::optional<std::string> failure = attempt(*chosen, connection, until);
  lock.lock();
  if (!failure) {
    queue_.erase(chosen);
    if (queue_.empty()) drained_.notify_all();
    return true;
  }
  if (failed_locked(*chosen, started)) {
    // Only this thread takes releases off the queue, so `chosen` stays valid without the lock.
    lock.unlock();
    const ReleaseParts failing = parts_of(chosen->release);
    text::write_stderr_line({"[pg] the release of ", failing.what, failing.id,
                             " keeps failing, still trying: ", *failure});
  }
  return true;
}

std::optional<std::string> PgLeaseReleaser::attempt(const Queued& queued,
                                                    std::optional<pg::Connection>& connection,
                                                    std::optional<Clock::time_point> until) {
  try {
    if (!connection || !connection->reusable()) {
      connection.reset();
      const deadline::Scoped connect_time(earliest(until, Clock::now() + kConnectLimit));
      auto opened = pool_->open_unpooled(
          {.statement_timeout = kTryLimitOnTheServer, .lock_timeout = kLockLimitOnTheServer});
      if (!opened) return std::move(opened.error().message);
      connection.emplace(std::move(*opened));
    }
    const deadline::Scoped try_time(earliest(until, Clock::now() + kTryLimit));
    const ReleaseParts release = parts_of(queued.release);
    const pg::Param params[] = {pg::Param::text(release.id),
                                pg::Param::text(release.negotiation_id),
                                pg::Param::text(release.now)};
    auto done = connection->execute(release.statement, params);
    if (!done) return std::move(done.error().message);
    return std::nullopt;
  } catch (const deadline::Reached&) {
    // The server did not end the try itself: the connection is dropped and the next try opens
    // another. The abandoned update may still land, which is what the next try does anyway.
    if (connection && connection->needs_cancel()) {
      static_cast<void>(connection->cancel(cancel_limit(until)));
    }
    connection.reset();
  } catch (const std::bad_alloc&) {
    // Whatever the connection was in the middle of, it is not used again.
    connection.reset();
    return std::string("out of memory");  // short enough to need no allocation
  }
  // Only a try that ran out of time comes here. Its text is made outside the handlers, where a
  // failed allocation is caught like any other.
  try {
    return std::string("no answer from the server in time");
  } catch (const std::bad_alloc&) {
    return std::string("out of memory");
  }
}

bool PgLeaseReleaser::failed_locked(Queued& queued, Clock::time_point started) {
  const Clock::time_point now = Clock::now();
  if (now - started >= kLockLimitOnTheServer) {
    // It waited on a lock (or the server) all its time: that was pause enough, and the lock may
    // be gone by its next turn.
    queued.next_try = now;
  } else {
    queued.next_try = now + queued.pause;
    queued.pause = std::min(queued.pause * 2, kLongestPause);
  }
  if (!queued.failing_since) {
    queued.failing_since = started;
    queued.next_report = started + kFirstReport;
  }
  if (now < queued.next_report) return false;
  queued.next_report = now + kReportInterval;
  return true;
}

}  // namespace repositories
