#include "mcp/worker_pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <latch>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "mcp/support/captured_stderr.hpp"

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

// An exception that left a worker would end the process; the failure is told on standard error
// instead, and the worker goes on with the next task.
TEST(WorkerPoolConcurrent, ATaskThatThrowsLeavesItsWorkerWorking) {
  mcp_test::CapturedStderr captured;
  std::latch done{1};
  {
    WorkerPool pool(1, 10s);
    pool.submit([] { throw std::runtime_error("out of order"); });
    pool.submit([&] { done.count_down(); });
    done.wait();
  }
  EXPECT_EQ(captured.take(), "[mcp] a task failed: out of order\n");
}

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

// Quick tasks queued behind a task that computes start on other workers while it computes.
TEST(WorkerPoolConcurrent, QuickTasksBehindAComputingTaskRunWhileItComputes) {
  constexpr int kQuickTasks = 300;
  WorkerPool pool(4, 10s);
  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto computing = std::make_shared<Counter>();
  auto computed = std::make_shared<Counter>();
  pool.submit([stop, computing, computed] {
    computing->raise();
    // Bounded, so that a failing test still ends.
    const auto limit = std::chrono::steady_clock::now() + 30s;
    while (!stop->load() && std::chrono::steady_clock::now() < limit) {
    }
    computed->raise();
  });
  ASSERT_TRUE(computing->wait_for_at_least(1));
  auto done = std::make_shared<Counter>();
  for (int i = 0; i < kQuickTasks; ++i) pool.submit([done] { done->raise(); });
  const bool all_done = done->wait_for_at_least(kQuickTasks, 20s);
  const int computed_before = computed->value();
  stop->store(true);
  EXPECT_TRUE(all_done);
  EXPECT_EQ(computed_before, 0) << "the quick tasks waited for the computing one";
}

// Quick tasks teach the pool that a busy worker soon comes back; a task queued behind one that
// then blocks must still get a worker of its own instead of waiting for it.
TEST(WorkerPoolConcurrent, ATaskBehindOneThatBlocksStartsAfterManyQuickOnes) {
  constexpr int kQuickTasks = 2000;
  WorkerPool pool(4, 10s);
  auto done = std::make_shared<Counter>();
  for (int i = 0; i < kQuickTasks; ++i) pool.submit([done] { done->raise(); });
  ASSERT_TRUE(done->wait_for_at_least(kQuickTasks, 20s));
  auto blocking = std::make_shared<Counter>();
  auto released = std::make_shared<Counter>();
  pool.submit([blocking, released] {
    blocking->raise();
    released->wait_for_at_least(1, 30s);
  });
  ASSERT_TRUE(blocking->wait_for_at_least(1));
  pool.submit([done] { done->raise(); });
  EXPECT_TRUE(done->wait_for_at_least(kQuickTasks + 1));
  released->raise();
}

// A pool whose tasks are done leaves no thread running: no spinning or watching goes on.
TEST(WorkerPoolConcurrent, AnIdlePoolUsesNoProcessor) {
  WorkerPool pool(4, 10s);
  auto done = std::make_shared<Counter>();
  auto blocking = std::make_shared<Counter>();
  auto released = std::make_shared<Counter>();
  // A blocked task and tasks left behind it set every kind of thread to work, the watcher too.
  pool.submit([blocking, released] {
    blocking->raise();
    released->wait_for_at_least(1);
  });
  ASSERT_TRUE(blocking->wait_for_at_least(1));
  for (int i = 0; i < 100; ++i) pool.submit([done] { done->raise(); });
  ASSERT_TRUE(done->wait_for_at_least(100));
  released->raise();
  std::this_thread::sleep_for(100ms);  // longer than any thread looks for work before it sleeps
  const auto processor_time = [] {
    return std::chrono::nanoseconds(std::clock() * (1'000'000'000 / CLOCKS_PER_SEC));
  };
  const auto before = processor_time();
  std::this_thread::sleep_for(300ms);
  EXPECT_LT(processor_time() - before, 5ms);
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
