#include "mcp/worker_pool.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <ctime>
#include <fstream>
#include <functional>
#include <latch>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "mcp/allocator.hpp"
#include "mcp/support/captured_stderr.hpp"
#include "mcp/support/counter.hpp"
#include "support/build_speed.hpp"

namespace mcp {
namespace {

using namespace std::chrono_literals;

using mcp_test::Counter;
using test_support::for_this_build;

// Processor time of the whole process so far.
std::chrono::nanoseconds processor_time() {
  return std::chrono::nanoseconds(std::clock() * (1'000'000'000 / CLOCKS_PER_SEC));
}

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
  const auto before = processor_time();
  std::this_thread::sleep_for(300ms);
  EXPECT_LT(processor_time() - before, for_this_build(5ms));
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

// With every worker stuck and the pool at its cap, nothing the pool could do would help the
// queued tasks: it waits for a worker to come back without looking again and again.
TEST(WorkerPoolConcurrent, APoolWhoseWorkersAreAllStuckUsesNoProcessor) {
  struct Case {
    const char* name;
    std::size_t max_workers;
    int queued;
  };
  for (const Case& test : {Case{"one worker, one task queued", 1, 1},
                           Case{"three workers, five tasks queued", 3, 5}}) {
    SCOPED_TRACE(test.name);
    auto started = std::make_shared<Counter>();
    auto released = std::make_shared<Counter>();
    WorkerPool pool(test.max_workers, 10s);
    const int tasks = static_cast<int>(test.max_workers) + test.queued;
    for (int i = 0; i < tasks; ++i) {
      pool.submit([started, released] {
        started->raise();
        released->wait_for_at_least(1, 30s);
      });
    }
    ASSERT_TRUE(started->wait_for_at_least(static_cast<int>(test.max_workers)));
    std::this_thread::sleep_for(50ms);  // past every wait for a worker to come back
    const auto before = processor_time();
    std::this_thread::sleep_for(2s);
    // A sanitizer's runtime has threads of its own that wake now and then; a watcher that looked
    // again and again would take tens of times more.
    EXPECT_LT(processor_time() - before, for_this_build(5ms));
    EXPECT_EQ(started->value(), static_cast<int>(test.max_workers));
    released->raise();
    EXPECT_TRUE(started->wait_for_at_least(tasks));
  }
}

// The tests below see a task through a state in which the pool sleeps; each would wait for
// a stuck task or an idle worker's timeout (30 s) if what should wake the pool did not.

// The watcher sleeps while the queue is empty. A task left to a blocked worker wakes it, so that
// the task gets a worker of its own.
TEST(WorkerPoolConcurrent, ATaskLeftToABlockedWorkerGetsAnotherOnceThePoolHadGoneToSleep) {
  WorkerPool pool(2, 30s);
  auto blocked = std::make_shared<Counter>();
  auto released = std::make_shared<Counter>();
  auto done = std::make_shared<Counter>();
  pool.submit([blocked, released] {
    blocked->raise();
    released->wait_for_at_least(1, 30s);
  });
  ASSERT_TRUE(blocked->wait_for_at_least(1));
  std::this_thread::sleep_for(50ms);  // the pool has nothing to look at: it sleeps
  pool.submit([done] { done->raise(); });
  EXPECT_TRUE(done->wait_for_at_least(1, for_this_build(1s)));
  released->raise();
}

// The watcher sleeps while no worker can be added. Once a worker has gone to sleep, a new task
// left to the busy ones wakes it, so that the sleeping worker takes the task.
TEST(WorkerPoolConcurrent, ATaskLeftToABlockedWorkerWakesOneThatSleptWhileNoneCouldBeAdded) {
  WorkerPool pool(2, 30s);
  auto blocked = std::make_shared<Counter>();
  auto released = std::make_shared<Counter>();
  auto second_released = std::make_shared<Counter>();
  auto done = std::make_shared<Counter>();
  // Tasks that wait as calls wait for the database: one more worker would help the one queued.
  pool.submit([blocked, released] {
    blocked->raise();
    released->wait_as_a_call_for_at_least(1);
  });
  ASSERT_TRUE(blocked->wait_for_at_least(1));
  pool.submit([blocked, second_released] {
    blocked->raise();
    second_released->wait_as_a_call_for_at_least(1);
  });
  ASSERT_TRUE(blocked->wait_for_at_least(2));
  pool.submit([done] { done->raise(); });
  std::this_thread::sleep_for(50ms);  // no worker can be added for it: the pool sleeps
  second_released->raise();
  ASSERT_TRUE(done->wait_for_at_least(1));
  // Quick tasks teach the pool that a busy worker soon comes back: the next task is left to it.
  std::vector<WorkerPool::Submission> quick;
  for (int i = 0; i < 100; ++i) quick.push_back({[done] { done->raise(); }, std::nullopt});
  pool.submit_all(quick);
  ASSERT_TRUE(done->wait_for_at_least(101));
  std::this_thread::sleep_for(50ms);  // the second worker sleeps
  pool.submit([done] { done->raise(); });
  EXPECT_TRUE(done->wait_for_at_least(102, for_this_build(1s)));
  released->raise();
}

// While the tasks that compute take the processors the pool counts on, a worker that comes back
// just after a task started leaves the next one, and wakes the watcher as it goes to sleep: the
// watcher, which had no worker to add, wakes the worker for the task after a stall time.
TEST(WorkerPoolConcurrent, ATaskLeftByAWorkerThatGoesToSleepIsTakenAfterAStall) {
  // Tasks stuck on a latch count as computing; this many take every processor of the count.
  const int computing = static_cast<int>(std::max<std::size_t>(processors_available(), 2) - 1);
  WorkerPool pool(static_cast<std::size_t>(computing) + 1, 30s);
  auto started = std::make_shared<Counter>();
  auto released = std::make_shared<Counter>();
  for (int i = 0; i < computing; ++i) {
    pool.submit([started, released] {
      started->raise();
      released->wait_for_at_least(1, 30s);
    });
    ASSERT_TRUE(started->wait_for_at_least(i + 1));
  }
  auto last_released = std::make_shared<Counter>();
  pool.submit([started, last_released] {
    started->raise();
    last_released->wait_for_at_least(1, 30s);
  });
  ASSERT_TRUE(started->wait_for_at_least(computing + 1));
  auto next_submitted = std::make_shared<Counter>();
  pool.submit([started, next_submitted] {
    started->raise();
    next_submitted->wait_for_at_least(1);
  });
  std::this_thread::sleep_for(50ms);  // no worker can be added for it: the pool sleeps
  // The last worker takes it: no task has started for long.
  last_released->raise();
  ASSERT_TRUE(started->wait_for_at_least(computing + 2));
  auto done = std::make_shared<Counter>();
  pool.submit([done] { done->raise(); });  // the last worker leaves it: a task has just started
  next_submitted->raise();
  EXPECT_TRUE(done->wait_for_at_least(1, for_this_build(1s)));
  released->raise();
}

// A task still queued at its due time goes to the overdue pool then, however long the pool's
// own workers stay stuck, and even when the pool had long gone to sleep; one taken in time, or
// without a due time, runs in its own pool.
TEST(WorkerPoolConcurrent, ATaskStillQueuedAtItsDueTimeRunsInTheOverduePool) {
  WorkerPool overdue_pool(2, 10s);
  WorkerPool pool(1, 10s, &overdue_pool);
  auto stuck = std::make_shared<Counter>();
  auto released = std::make_shared<Counter>();
  pool.submit([stuck, released] {
    stuck->raise();
    released->wait_for_at_least(1, 30s);
  });
  ASSERT_TRUE(stuck->wait_for_at_least(1));
  std::this_thread::sleep_for(50ms);  // the pool has nothing to look at: it sleeps

  struct Ran {
    std::mutex lock;
    std::vector<std::pair<int, std::chrono::steady_clock::time_point>> tasks;
  };
  auto ran = std::make_shared<Ran>();
  auto done = std::make_shared<Counter>();
  const auto record = [ran, done](int task) {
    return [ran, done, task] {
      {
        const std::lock_guard guard(ran->lock);
        ran->tasks.emplace_back(task, std::chrono::steady_clock::now());
      }
      done->raise();
    };
  };
  const auto submitted = std::chrono::steady_clock::now();
  pool.submit(record(1), submitted + 100ms);
  pool.submit(record(2), submitted + 200ms);
  pool.submit(record(3));  // no due time: waits for the stuck worker
  ASSERT_TRUE(done->wait_for_at_least(2));
  std::this_thread::sleep_for(100ms);
  {
    const std::lock_guard guard(ran->lock);
    ASSERT_EQ(ran->tasks.size(), 2U);
    EXPECT_EQ(ran->tasks[0].first, 1);
    EXPECT_EQ(ran->tasks[1].first, 2);
    EXPECT_GE(ran->tasks[0].second - submitted, 100ms);
    EXPECT_GE(ran->tasks[1].second - submitted, 200ms);
    EXPECT_LT(ran->tasks[1].second - submitted, for_this_build(1500ms));
  }
  EXPECT_EQ(pool.finished(), 2U) << "a task handed over has left the pool";
  released->raise();
  ASSERT_TRUE(done->wait_for_at_least(3));
  // A task taken by its own pool before it is due stays there.
  pool.submit(record(4), std::chrono::steady_clock::now() + 5s);
  ASSERT_TRUE(done->wait_for_at_least(4));
  EXPECT_EQ(overdue_pool.finished(), 2U);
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

// This process's resident memory, in kB.
long resident_kb() {
  std::ifstream status("/proc/self/status");
  for (std::string field; status >> field;) {
    long kb = 0;
    if (field == "VmRSS:" && status >> kb) return kb;
  }
  return 0;
}

// Expects the resident memory to drop by 2 MiB or more from `kept` kB within 5 s. Not under a
// sanitizer, whose allocator has arenas of its own.
void expect_resident_drop(long kept) {
  if (test_support::kSanitized) return;
  long now = kept;
  for (const auto end = std::chrono::steady_clock::now() + 5s;
       kept - now < 2048 && std::chrono::steady_clock::now() < end;) {
    std::this_thread::sleep_for(5ms);
    now = resident_kb();
  }
  EXPECT_GE(kept - now, 2048) << "resident " << kept << " kB before";
}

// What a worker freed at the end of its arena stays there, below the trim threshold, until the
// worker is asked to give it back; asked after the pool is gone, nothing happens.
TEST(WorkerPoolConcurrent, IdleWorkersGiveBackTheFreeEndsOfTheirArenasWhenAsked) {
  configure_allocator();
  // Below the trim threshold and the threshold for mapping a block on its own.
  constexpr std::size_t kBlock = std::size_t{3} << 20;
  std::function<void()> give_back;
  {
    WorkerPool pool(1, 10s);
    give_back = pool.give_back_when_idle();
    auto done = std::make_shared<Counter>();
    pool.submit([done] {
      std::vector<char> block(kBlock, 'x');
      static std::atomic<char*> seen;  // so that the block is made and written
      seen.store(block.data(), std::memory_order_relaxed);
      done->raise();
    });
    ASSERT_TRUE(done->wait_for_at_least(1));
    std::this_thread::sleep_for(50ms);  // for the worker to free the block
    const long kept = resident_kb();
    give_back();
    expect_resident_drop(kept);
    // The worker still takes tasks.
    pool.submit([done] { done->raise(); });
    EXPECT_TRUE(done->wait_for_at_least(2));
  }
  give_back();
}

// A worker that built a large answer gives back, once idle, what it and the output keep, unasked:
// a burst of large answers with no backlog leaves nothing held.
TEST(WorkerPoolConcurrent, AnIdleWorkerThatBuiltALargeAnswerGivesBackItsArenaUnasked) {
  configure_allocator();
  constexpr std::size_t kBlock = std::size_t{3} << 20;
  WorkerPool pool(1, 10s);
  auto released = std::make_shared<Counter>();
  pool.call_before_give_back([released] { released->raise(); });
  auto done = std::make_shared<Counter>();
  // Read by the worker while it holds the block: a test thread that looks later, on a loaded
  // machine, could find the give-back already done.
  auto kept = std::make_shared<std::atomic<long>>(0);
  pool.submit([done, kept] {
    std::vector<char> block(kBlock, 'x');
    static std::atomic<char*> seen;  // so that the block is made and written
    seen.store(block.data(), std::memory_order_relaxed);
    note_thread_block(block.size());
    kept->store(resident_kb());
    done->raise();
  });
  ASSERT_TRUE(done->wait_for_at_least(1));
  EXPECT_TRUE(released->wait_for_at_least(1));
  expect_resident_drop(kept->load());
  // Small answers owe nothing: the worker sleeps on without another give-back.
  pool.submit([done] {
    note_thread_block(100);
    done->raise();
  });
  ASSERT_TRUE(done->wait_for_at_least(2));
  std::this_thread::sleep_for(400ms);
  EXPECT_EQ(released->value(), 1);
}

}  // namespace
}  // namespace mcp
