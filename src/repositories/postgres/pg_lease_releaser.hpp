#pragma once
// The lease releaser of the PostgreSQL back end. A release is queued and the call goes on at
// once; a thread of the releaser's own cancels the lease on a connection of its own, outside the
// pool, so that it never takes a connection from a call. A release starts only once every
// statement abandoned on the pool before it was queued is over on the server (the abandoned
// insert of the negotiation, or the reject's commit, among them), and tests and cancels the lease
// in one statement: an abandoned lease unless a stored negotiation holds it, a rejected listing's
// active lease taken for the rejected negotiation once that is cancelled. The releases take
// turns: one that fails, or waits on a lock longer than a moment, is tried again after the others,
// until it is done or the process ends, and one that keeps failing says so on standard error
// (once, then once a minute). A release that finds no thread to run it (none could be started)
// waits for the next release or finish(), which try again. One still queued when the releaser is
// destroyed is dropped, as after a crash.
//
// Thread-safe.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>

#include "pg/pool.hpp"
#include "repositories/lease_releaser.hpp"

namespace repositories {

class PgLeaseReleaser final : public LeaseReleaser {
 public:
  using Clock = std::chrono::steady_clock;
  // Starts a thread that runs `body`, or throws what stopped it.
  using ThreadStarter = std::function<std::thread(std::function<void()> body)>;
  static std::thread start_thread(std::function<void()> body);

  explicit PgLeaseReleaser(std::shared_ptr<pg::Pool> pool,
                           ThreadStarter start_thread = &PgLeaseReleaser::start_thread);
  ~PgLeaseReleaser() override;
  PgLeaseReleaser(const PgLeaseReleaser&) = delete;
  PgLeaseReleaser& operator=(const PgLeaseReleaser&) = delete;

  void release(AbandonedLease lease) override;
  void release(RejectedListing listing) override;
  // Waits until every statement abandoned on the pool so far is over on the server, then for the
  // releaser's thread; without one (none can be started) the calling thread does the releases
  // itself, until `until`.
  bool finish(Clock::time_point until) override;

  // Releases queued and not yet done.
  std::size_t pending();

 private:
  using Release = std::variant<AbandonedLease, RejectedListing>;

  struct Queued {
    Release release;
    std::uint64_t abandoned_before = 0;  // the pool's abandoned statements when it was queued
    std::uint64_t turn = 0;              // the order in which releases were queued
    Clock::time_point next_try{};
    std::chrono::milliseconds pause{};  // before the next try after a quick failure
    std::optional<Clock::time_point> failing_since;
    Clock::time_point next_report{};
  };

  // Queues `release` and makes sure a thread will do it.
  void enqueue(Release release);
  // Starts the thread unless it runs or the calling thread does the releases; when none can be
  // started, the line for standard error (empty when there is nothing to tell), which the caller
  // writes once mutex_ is released. Called with mutex_ held.
  std::expected<void, std::string> start_worker_locked();
  // Does the releases until the releaser stops or, with `until`, until then or none is left.
  void run(std::optional<Clock::time_point> until);
  // One try of the release due next, or a wait for one to be due (until `until` at the latest);
  // false when the releaser stops, or nothing is left to do while `until` is set.
  bool step(std::optional<pg::Connection>& connection, std::optional<Clock::time_point> until);
  // One try of `queued`, over by `until` when that is set; empty once it is done, else what
  // failed.
  std::optional<std::string> attempt(const Queued& queued,
                                     std::optional<pg::Connection>& connection,
                                     std::optional<Clock::time_point> until);
  // Counts a failed try of `queued` that started at `started`; true when its failure is now to
  // be told on standard error (by the caller, once mutex_ is released). Called with mutex_ held.
  bool failed_locked(Queued& queued, Clock::time_point started);

  const std::shared_ptr<pg::Pool> pool_;
  const ThreadStarter start_thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::condition_variable drained_;
  // Guarded by mutex_. Only the thread that does the releases takes them off the queue, so it
  // works on one without the lock.
  std::list<Queued> queue_;
  std::uint64_t turns_ = 0;
  std::uint64_t last_turn_tried_ = 0;
  bool stopping_ = false;
  bool releasing_in_caller_ = false;  // finish() does the releases on its own thread
  std::thread worker_;                // started by the first release
};

}  // namespace repositories
