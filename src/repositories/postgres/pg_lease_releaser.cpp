#include "repositories/postgres/pg_lease_releaser.hpp"

#include <algorithm>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>

#include "deadline/deadline.hpp"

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

// The server ends one try that waits on a lock after this long; the next try follows at once,
// so the lease goes within moments of the lock's end. The client's own limit comes later.
constexpr std::chrono::milliseconds kTryLimitOnTheServer{1'000};
constexpr std::chrono::milliseconds kTryLimit{1'500};
constexpr std::chrono::milliseconds kConnectLimit{5'000};
// Failures that come quickly (no server, a broken table) are tried again less and less often.
constexpr std::chrono::milliseconds kFirstPause{10};
constexpr std::chrono::milliseconds kLongestPause{1'000};
// How often a release waiting for abandoned statements looks whether the releaser stops.
constexpr std::chrono::milliseconds kSettleLook{200};

}  // namespace

PgLeaseReleaser::PgLeaseReleaser(std::shared_ptr<pg::Pool> pool) : pool_(std::move(pool)) {}

PgLeaseReleaser::~PgLeaseReleaser() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  if (worker_.joinable()) worker_.join();
}

void PgLeaseReleaser::release(AbandonedLease lease) {
  const std::uint64_t abandoned_before = pool_->abandoned_statements().mark();
  const std::lock_guard lock(mutex_);
  queue_.push_back({std::move(lease), abandoned_before});
  if (!worker_.joinable()) {
    try {
      worker_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
      queue_.pop_back();  // no thread to be had: the listing stays reserved, as after a crash
      return;
    }
  }
  changed_.notify_all();
}

std::size_t PgLeaseReleaser::pending() {
  const std::lock_guard lock(mutex_);
  return queue_.size();
}

void PgLeaseReleaser::run() {
  std::optional<pg::Connection> connection;
  auto failure_pause = kFirstPause;
  for (;;) {
    std::optional<Queued> front;
    {
      std::unique_lock lock(mutex_);
      // The connection goes once there is nothing to release: an idle sidecar keeps no session
      // beyond its pool.
      if (queue_.empty() && connection) {
        lock.unlock();
        connection.reset();
        lock.lock();
      }
      changed_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      if (stopping_) return;
      front = queue_.front();
    }
    if (!wait_for_abandoned_statements(front->abandoned_before)) return;
    const auto started = Clock::now();
    if (attempt(*front, connection)) {
      failure_pause = kFirstPause;
      const std::lock_guard lock(mutex_);
      queue_.pop_front();
      continue;
    }
    // A try that waited on a lock all its time has paused long enough already.
    if (Clock::now() - started >= kTryLimitOnTheServer) continue;
    if (!pause(failure_pause)) return;
    failure_pause = std::min(failure_pause * 2, kLongestPause);
  }
}

bool PgLeaseReleaser::wait_for_abandoned_statements(std::uint64_t mark) {
  pg::AbandonedStatements& abandoned = pool_->abandoned_statements();
  // Not a failed try: the release must start the moment the last of them is over, not after a
  // pause that grew while they ran.
  for (;;) {
    try {
      const deadline::Scoped look(Clock::now() + kSettleLook);
      abandoned.wait_until_settled(mark);
      return true;
    } catch (const deadline::Reached&) {
      const std::lock_guard lock(mutex_);
      if (stopping_) return false;
    }
  }
}

bool PgLeaseReleaser::attempt(const Queued& queued, std::optional<pg::Connection>& connection) {
  try {
    if (!connection || !connection->reusable()) {
      connection.reset();
      const deadline::Scoped connect_time(Clock::now() + kConnectLimit);
      auto opened = pool_->open_unpooled({.statement_timeout = kTryLimitOnTheServer});
      if (!opened) return false;
      connection.emplace(std::move(*opened));
    }
    const deadline::Scoped try_time(Clock::now() + kTryLimit);
    const pg::Param params[] = {pg::Param::text(queued.lease.lease_id),
                                pg::Param::text(queued.lease.negotiation_id),
                                pg::Param::text(queued.lease.now)};
    return connection->execute(kReleaseUnlessNegotiated, params).has_value();
  } catch (const deadline::Reached&) {
    // The server did not end the try itself: the connection is dropped and the next try opens
    // another. The abandoned update may still land, which is what the next try does anyway.
    if (connection) connection->cancel();
    connection.reset();
    return false;
  }
}

bool PgLeaseReleaser::pause(std::chrono::milliseconds pause) {
  std::unique_lock lock(mutex_);
  return !changed_.wait_for(lock, pause, [&] { return stopping_; });
}

}  // namespace repositories
