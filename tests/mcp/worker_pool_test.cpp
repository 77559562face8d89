#include "mcp/worker_pool.hpp"

#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace mcp {
namespace {

using namespace std::chrono_literals;

// A counter that tasks raise and that a test (or other tasks) can wait on, with a time limit so
// that a pool which fails to run tasks side by side fails the test instead of hanging it.
class Counter {
 public:
  void raise() {
    {
      const std::lock_guard guard(lock_);
      ++count_;
    }
    changed_.notify_all();
  }
  bool wait_for_at_least(int count, std::chrono::milliseconds limit = 5s) {
    std::unique_lock lock(lock_);
    return changed_.wait_for(lock, limit, [&] { return count_ >= count; });
  }
  int value() {
    const std::lock_guard guard(lock_);
    return count_;
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  int count_ = 0;
};

TEST(WorkerPoolConcurrent, GrowsSoThatBlockedTasksRunSideBySide) {
  constexpr int kTasks = 8;
  auto started = std::make_shared<Counter>();
  auto met = std::make_shared<Counter>();
  WorkerPool pool(kTasks, 10s);
  for (int i = 0; i < kTasks; ++i) {
    // Each task waits until every task has started: only a pool that grows gets them all there.
    pool.submit([started, met] {
      started->raise();
      if (started->wait_for_at_least(kTasks)) met->raise();
    });
  }
  EXPECT_TRUE(met->wait_for_at_least(kTasks));
  EXPECT_EQ(pool.worker_count(), static_cast<std::size_t>(kTasks));
}

// Runs the calling thread, and the threads it starts, on at most two of its processors for the
// scope: a pool reads how many it has when it is made.
class TwoProcessors {
 public:
  TwoProcessors() {
    CPU_ZERO(&saved_);
    sched_getaffinity(0, sizeof saved_, &saved_);
    cpu_set_t two;
    CPU_ZERO(&two);
    int taken = 0;
    for (int cpu = 0; cpu < CPU_SETSIZE && taken < 2; ++cpu) {
      if (CPU_ISSET(cpu, &saved_)) {
        CPU_SET(cpu, &two);
        ++taken;
      }
    }
    sched_setaffinity(0, sizeof two, &two);
  }
  ~TwoProcessors() { sched_setaffinity(0, sizeof saved_, &saved_); }

 private:
  cpu_set_t saved_;
};

// Once a task computes on the processors the pool leaves to tasks, quick tasks queued behind it
// still start within milliseconds each, not when it ends: a worker that leaves a task to the
// busy ones has the watcher see to it, and a queue whose head has waited lets them through.
TEST(WorkerPoolConcurrent, QuickTasksBehindAComputingTaskStartSoon) {
  constexpr int kQuickTasks = 300;
  const TwoProcessors two;
  WorkerPool pool(16, 10s);
  auto done = std::make_shared<Counter>();
  // A quick task first, so that a worker is spinning when the computing one arrives.
  pool.submit([done] { done->raise(); });
  ASSERT_TRUE(done->wait_for_at_least(1));
  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto computing = std::make_shared<Counter>();
  pool.submit([stop, computing] {
    computing->raise();
    const auto limit = std::chrono::steady_clock::now() + 3s;
    while (!stop->load() && std::chrono::steady_clock::now() < limit) {
    }
  });
  ASSERT_TRUE(computing->wait_for_at_least(1));
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kQuickTasks; ++i) pool.submit([done] { done->raise(); });
  const bool all_done = done->wait_for_at_least(1 + kQuickTasks, 2s);
  const auto took = std::chrono::steady_clock::now() - start;
  stop->store(true);
  ASSERT_TRUE(all_done);
  EXPECT_LT(took, 150ms);
}

TEST(WorkerPoolConcurrent, ABurstOfQuickTasksRunsOnFewWorkers) {
  constexpr int kTasks = 200;
  auto done = std::make_shared<Counter>();
  WorkerPool pool(512, 10s);
  for (int i = 0; i < kTasks; ++i) pool.submit([done] { done->raise(); });
  ASSERT_TRUE(done->wait_for_at_least(kTasks));
  // Workers free again take the queued tasks; a thread per task is what this must not become.
  EXPECT_LE(pool.worker_count(), static_cast<std::size_t>(kTasks / 10));
}

TEST(WorkerPoolConcurrent, BeyondTheCapTasksWaitForAFreeWorker) {
  auto started = std::make_shared<Counter>();
  auto released = std::make_shared<Counter>();
  WorkerPool pool(2, 10s);
  for (int i = 0; i < 3; ++i) {
    pool.submit([started, released] {
      started->raise();
      released->wait_for_at_least(1);
    });
  }
  ASSERT_TRUE(started->wait_for_at_least(2));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(started->value(), 2);
  EXPECT_EQ(pool.worker_count(), 2U);
  released->raise();
  EXPECT_TRUE(started->wait_for_at_least(3));
}

TEST(WorkerPoolConcurrent, IdleWorkersRetire) {
  auto done = std::make_shared<Counter>();
  WorkerPool pool(4, 20ms);
  for (int i = 0; i < 3; ++i) pool.submit([done] { done->raise(); });
  ASSERT_TRUE(done->wait_for_at_least(3));
  const auto limit = std::chrono::steady_clock::now() + 5s;
  while (pool.worker_count() > 0 && std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_EQ(pool.worker_count(), 0U);
  // A pool whose workers all retired starts a new one for the next task.
  pool.submit([done] { done->raise(); });
  EXPECT_TRUE(done->wait_for_at_least(4));
}

TEST(WorkerPoolConcurrent, DestroyingThePoolNeitherWaitsForRunningTasksNorRunsQueuedOnes) {
  auto started = std::make_shared<Counter>();
  auto released = std::make_shared<Counter>();
  auto finished = std::make_shared<Counter>();
  auto queued_ran = std::make_shared<Counter>();
  {
    WorkerPool pool(1, 10s);
    pool.submit([started, released, finished] {
      started->raise();
      released->wait_for_at_least(1);
      finished->raise();
    });
    pool.submit([queued_ran] { queued_ran->raise(); });
    ASSERT_TRUE(started->wait_for_at_least(1));
  }
  EXPECT_EQ(finished->value(), 0);
  released->raise();
  EXPECT_TRUE(finished->wait_for_at_least(1));
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(queued_ran->value(), 0);
}

}  // namespace
}  // namespace mcp
