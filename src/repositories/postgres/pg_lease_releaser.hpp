#pragma once
// The lease releaser of the PostgreSQL back end. A release is queued and the call goes on at
// once; a thread of the releaser's own cancels the lease on a connection of its own, outside the
// pool, so that it never takes a connection from a call. It starts only once every statement
// abandoned on the pool before the release was queued is over on the server (the abandoned
// insert of the negotiation among them), and cancels the lease in one statement unless a stored
// negotiation holds it. A release that fails, or waits on a lock for its whole attempt, is tried
// again until it is done or the process ends; one still queued when the releaser is destroyed
// is dropped, as after a crash.
//
// Thread-safe.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "pg/pool.hpp"
#include "repositories/lease_releaser.hpp"

namespace repositories {

class PgLeaseReleaser final : public LeaseReleaser {
 public:
  explicit PgLeaseReleaser(std::shared_ptr<pg::Pool> pool);
  ~PgLeaseReleaser() override;
  PgLeaseReleaser(const PgLeaseReleaser&) = delete;
  PgLeaseReleaser& operator=(const PgLeaseReleaser&) = delete;

  void release(AbandonedLease lease) override;

  // Releases queued and not yet done.
  std::size_t pending();

 private:
  struct Queued {
    AbandonedLease lease;
    std::uint64_t abandoned_before;  // the pool's abandoned statements when it was queued
  };

  void run();
  // Waits until every statement abandoned on the pool up to `mark` is over; false when the
  // releaser stops first.
  bool wait_for_abandoned_statements(std::uint64_t mark);
  // One try of the front release; true once it is done.
  bool attempt(const Queued& queued, std::optional<pg::Connection>& connection);
  // Sleeps for `pause` unless the releaser stops first; false when it stops.
  bool pause(std::chrono::milliseconds pause);

  const std::shared_ptr<pg::Pool> pool_;
  std::mutex mutex_;
  std::condition_variable changed_;
  // Guarded by mutex_:
  std::deque<Queued> queue_;
  bool stopping_ = false;
  std::thread worker_;  // started by the first release
};

}  // namespace repositories
