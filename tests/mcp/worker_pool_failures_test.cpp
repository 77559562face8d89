// The worker pool when a thread cannot be started or memory runs out: the tasks stay queued,
// are run, or go back to their submitter, and the process goes on.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "mcp/support/counter.hpp"
#include "mcp/support/failing_allocations.hpp"
#include "mcp/worker_pool.hpp"
#include "support/build_speed.hpp"

namespace mcp {
namespace {

using namespace std::chrono_literals;
using mcp_test::Counter;
using test_support::for_this_build;
using Clock = std::chrono::steady_clock;

// What a pool gets when the system refuses it a thread.
std::exception_ptr no_thread() {
  return std::make_exception_ptr(
      std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again)));
}

std::exception_ptr no_memory() { return std::make_exception_ptr(std::bad_alloc()); }

// Starts a pool's threads as the pool does by default, or fails to while told to.
class ThreadStarts {
 public:
  WorkerPool::ThreadStarter starter() const {
    return [control = control_](std::move_only_function<void()> body) {
      std::function<void()> before_failing;
      std::exception_ptr failure;
      {
        const std::lock_guard guard(control->lock);
        failure = control->failure;
        before_failing = control->before_failing;
      }
      if (!failure) return WorkerPool::start_detached_thread(std::move(body));
      if (before_failing) before_failing();
      control->failed.raise();
      std::rethrow_exception(failure);
    };
  }

  // Every start from now on throws `failure`, after `before_failing` when there is one.
  void fail_with(std::exception_ptr failure, std::function<void()> before_failing = nullptr) {
    const std::lock_guard guard(control_->lock);
    control_->failure = std::move(failure);
    control_->before_failing = std::move(before_failing);
  }
  void succeed() { fail_with(nullptr); }
  // Waits until `count` starts have failed so far.
  bool wait_for_failures(int count) { return control_->failed.wait_for_at_least(count); }

 private:
  struct Control {
    std::mutex lock;
    std::exception_ptr failure;
    std::function<void()> before_failing;
    Counter failed;
  };
  std::shared_ptr<Control> control_ = std::make_shared<Control>();
};

// Starts threads on which every allocation fails.
void start_thread_without_memory(std::move_only_function<void()> body) {
  std::thread([body = std::move(body)]() mutable {
    const mcp_test::FailingAllocations failing;
    body();
  }).detach();
}

// The names of the tasks that ran, in the order they ran. Recording allocates nothing, so that
// tasks run on threads without memory record too; the tasks share the record, which outlives
// the test when one of them is still running.
class Ran {
 public:
  WorkerPool::Task task(const char* name) const {
    return [record = record_, name] {
      {
        const std::lock_guard guard(record->lock);
        record->names.emplace_back(name, Clock::now());
      }
      record->count.raise();
    };
  }
  bool wait_for(int count, std::chrono::milliseconds limit = for_this_build(5s)) const {
    return record_->count.wait_for_at_least(count, limit);
  }
  std::vector<std::string> names() const {
    const std::lock_guard guard(record_->lock);
    std::vector<std::string> names;
    for (const auto& [name, at] : record_->names) names.emplace_back(name);
    return names;
  }
  Clock::time_point when(std::size_t index) const {
    const std::lock_guard guard(record_->lock);
    return record_->names.at(index).second;
  }

 private:
  struct Record {
    Record() { names.reserve(64); }
    std::mutex lock;
    std::vector<std::pair<const char*, Clock::time_point>> names;
    Counter count;
  };
  std::shared_ptr<Record> record_ = std::make_shared<Record>();
};

// Runs a task that blocks on `pool` until `released` is raised, and waits until it has started.
void block_a_worker(WorkerPool& pool, const std::shared_ptr<Counter>& released) {
  auto started = std::make_shared<Counter>();
  pool.submit([started, released] {
    started->raise();
    released->wait_for_at_least(1, 30s);
  });
  ASSERT_TRUE(started->wait_for_at_least(1));
}

// A submission that fails leaves its submitter every task, in order, and none has run: the
// submitter can submit them again.
TEST(WorkerPoolFailures, ASubmissionThatFailsLeavesItsSubmitterEveryTaskInOrder) {
  // More than fit in the queue's first block. One worker runs them in the order they are queued.
  constexpr int kTasks = 40;
  struct Case {
    const char* name;
    bool no_thread;  // else: no memory on the submitting thread
  };
  for (const Case& test :
       {Case{"no thread can be started", true}, Case{"no memory to queue the tasks", false}}) {
    SCOPED_TRACE(test.name);
    Ran ran;
    ThreadStarts starts;
    WorkerPool pool(1, 30s, nullptr, starts.starter());
    if (test.no_thread) {
      starts.fail_with(no_thread());
    } else {
      pool.submit(ran.task("warm-up"));  // the pool's threads are there
      ASSERT_TRUE(ran.wait_for(1));
    }
    static constexpr const char* kNames[] = {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"};
    std::vector<WorkerPool::Submission> submissions;
    std::vector<std::string> expected = ran.names();
    for (int i = 0; i < kTasks; ++i) {
      submissions.push_back({ran.task(kNames[i % 10]), std::nullopt});
      expected.emplace_back(kNames[i % 10]);
    }
    std::exception_ptr failure;
    {
      std::optional<mcp_test::FailingAllocations> failing;
      if (!test.no_thread) failing.emplace();
      try {
        pool.submit_all(submissions);
      } catch (...) {
        failure = std::current_exception();
      }
    }
    ASSERT_TRUE(failure) << "the submission did not fail";
    if (test.no_thread) {
      EXPECT_THROW(std::rethrow_exception(failure), std::system_error);
    } else {
      EXPECT_THROW(std::rethrow_exception(failure), std::bad_alloc);
    }
    ASSERT_EQ(submissions.size(), static_cast<std::size_t>(kTasks));
    ASSERT_EQ(
        std::ranges::count_if(
            submissions, [](const WorkerPool::Submission& submission) { return !submission.task; }),
        0)
        << "tasks were lost";
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(ran.names().size(), expected.size() - kTasks) << "a task given back ran";
    starts.succeed();
    pool.submit_all(submissions);
    ASSERT_TRUE(ran.wait_for(static_cast<int>(expected.size())));
    EXPECT_EQ(ran.names(), expected);
  }
}

// A worker that the watcher cannot start, for want of a thread or of memory, leaves the task
// queued; the watcher tries again until one starts.
TEST(WorkerPoolFailures, ATaskWhoseWorkerCannotStartWaitsUntilOneCan) {
  for (const bool thread : {true, false}) {
    SCOPED_TRACE(thread ? "no thread" : "no memory");
    ThreadStarts starts;
    WorkerPool pool(2, 30s, nullptr, starts.starter());
    auto released = std::make_shared<Counter>();
    block_a_worker(pool, released);
    starts.fail_with(thread ? no_thread() : no_memory());
    auto done = std::make_shared<Counter>();
    pool.submit([done] { done->raise(); });  // left to the blocked worker, then to the watcher
    ASSERT_TRUE(starts.wait_for_failures(2));
    EXPECT_EQ(done->value(), 0);
    starts.succeed();
    EXPECT_TRUE(done->wait_for_at_least(1, for_this_build(1s)));
    released->raise();
  }
}

// A submitter whose worker does not start, while another worker is stuck, leaves the task queued
// and wakes the watcher, which sleeps, so that it tries again.
TEST(WorkerPoolFailures, AWorkerThatFailsToStartWakesThePoolToTryAgain) {
  ThreadStarts starts;
  WorkerPool pool(2, 30s, nullptr, starts.starter());
  auto done = std::make_shared<Counter>();
  // A slow task teaches the pool that a busy worker comes back late: a queued task then gets a
  // worker of its own at once, from its submitter.
  pool.submit([done] {
    std::this_thread::sleep_for(20ms);
    done->raise();
  });
  ASSERT_TRUE(done->wait_for_at_least(1));
  std::this_thread::sleep_for(10ms);  // its worker is back and idle: the next task goes to it
  // Stuck in a wait of a call, so that one more worker would help.
  auto stuck = std::make_shared<Counter>();
  auto released = std::make_shared<Counter>();
  pool.submit([stuck, released] {
    stuck->raise();
    released->wait_as_a_call_for_at_least(1);
  });
  ASSERT_TRUE(stuck->wait_for_at_least(1));
  std::this_thread::sleep_for(50ms);  // the pool has nothing to look at: it sleeps
  ASSERT_EQ(pool.worker_count(), 1U);
  starts.fail_with(no_thread());
  pool.submit([done] { done->raise(); });  // does not throw: a worker exists
  ASSERT_TRUE(starts.wait_for_failures(1));
  starts.succeed();
  EXPECT_TRUE(done->wait_for_at_least(2, for_this_build(1s)));
  released->raise();
}

// The watcher may run, and go to sleep, before the submitter that started it gets a processor back
// to mark it started: a worker that then fails to start still wakes it, so that it tries again.
TEST(WorkerPoolFailures, AWatcherAsleepBeforeItsStarterGoesOnIsWokenByAFailedStart) {
  struct Control {
    std::mutex lock;
    int starts = 0;
    bool failing = false;
    Counter watcher_running;
    Counter starter_may_go_on;
    Counter failed;
  };
  auto control = std::make_shared<Control>();
  // The first start is the watcher's: its starter waits after the start until told to go on.
  const auto starter = [control](std::move_only_function<void()> body) {
    int start = 0;
    bool failing = false;
    {
      const std::lock_guard guard(control->lock);
      start = ++control->starts;
      failing = control->failing;
    }
    if (start == 1) {
      WorkerPool::start_detached_thread([control, body = std::move(body)]() mutable {
        control->watcher_running.raise();
        body();
      });
      control->starter_may_go_on.wait_for_at_least(1, 30s);
      return;
    }
    if (!failing) return WorkerPool::start_detached_thread(std::move(body));
    control->failed.raise();
    std::rethrow_exception(no_thread());
  };
  WorkerPool pool(2, 30s, nullptr, starter);
  auto done = std::make_shared<Counter>();
  std::jthread first_submitter([&pool, done] { pool.submit([done] { done->raise(); }); });
  // However the test ends, the first submitter goes on before it is waited for.
  struct LetGoOn {
    Control& control;
    ~LetGoOn() { control.starter_may_go_on.raise(); }
  } const let_go_on{*control};
  ASSERT_TRUE(control->watcher_running.wait_for_at_least(1));
  // The watcher has nothing to look at: it sleeps.
  std::this_thread::sleep_for(for_this_build(50ms));

  auto released = std::make_shared<Counter>();
  block_a_worker(pool, released);
  {
    const std::lock_guard guard(control->lock);
    control->failing = true;
  }
  pool.submit([done] { done->raise(); });  // left to the blocked worker, and to the watcher
  ASSERT_TRUE(control->failed.wait_for_at_least(1));
  {
    const std::lock_guard guard(control->lock);
    control->failing = false;
  }
  EXPECT_TRUE(done->wait_for_at_least(1, for_this_build(1s)));
  released->raise();
  control->starter_may_go_on.raise();
  EXPECT_TRUE(done->wait_for_at_least(2));
}

// Overdue tasks reach their run at their due time, in order, when the watcher can allocate
// nothing: it cannot make room to hand over more than one at a time, and the overdue pool cannot
// start a thread from it, so the watcher runs them itself.
TEST(WorkerPoolFailures, OverdueTasksRunAtTheirDueTimeWhenTheWatcherHasNoMemory) {
  Ran ran;
  WorkerPool overdue_pool(2, 30s);
  WorkerPool pool(1, 30s, &overdue_pool, start_thread_without_memory);
  auto released = std::make_shared<Counter>();
  block_a_worker(pool, released);
  const Clock::time_point submitted = Clock::now();
  std::vector<WorkerPool::Submission> submissions;
  submissions.push_back({ran.task("first"), submitted + 100ms});
  submissions.push_back({ran.task("second"), submitted + 100ms});
  submissions.push_back({ran.task("third"), submitted + 100ms});
  submissions.push_back({ran.task("last"), submitted + 200ms});
  submissions.push_back({ran.task("undue"), std::nullopt});
  pool.submit_all(submissions);
  ASSERT_TRUE(ran.wait_for(4));
  EXPECT_EQ(ran.names(), (std::vector<std::string>{"first", "second", "third", "last"}));
  EXPECT_GE(ran.when(0) - submitted, 100ms);
  EXPECT_GE(ran.when(3) - submitted, 200ms);
  EXPECT_LT(ran.when(3) - submitted, for_this_build(1500ms));
  released->raise();
  ASSERT_TRUE(ran.wait_for(5));
  EXPECT_EQ(ran.names().back(), "undue");
}

// Two submitters queue tasks in the overdue pool, which has no worker and can start none: the
// reader its own, and the other pool's watcher those that are due. Whichever has its thread
// start fail gets its own tasks back; the other's stay queued until a thread can start.
TEST(WorkerPoolFailures, ASubmitterThatGetsTasksBackGetsItsOwn) {
  for (const bool reader_fails : {true, false}) {
    SCOPED_TRACE(reader_fails ? "the reader's start fails" : "the watcher's start fails");
    Ran ran;
    ThreadStarts starts;
    WorkerPool prompt_pool(2, 10ms, nullptr, starts.starter());
    WorkerPool pool(1, 30s, &prompt_pool);
    prompt_pool.submit(ran.task("warm-up"));
    ASSERT_TRUE(ran.wait_for(1));
    for (auto waited = 0ms; prompt_pool.worker_count() > 0 && waited < 5s; waited += 1ms) {
      std::this_thread::sleep_for(1ms);
    }
    ASSERT_EQ(prompt_pool.worker_count(), 0U);
    auto released = std::make_shared<Counter>();
    block_a_worker(pool, released);

    const std::thread::id reader = std::this_thread::get_id();
    auto watcher_starting = std::make_shared<Counter>();
    auto reader_queued = std::make_shared<Counter>();
    if (reader_fails) {
      // The reader's start fails once the watcher has handed its task over behind the reader's.
      starts.fail_with(no_thread(), [&pool, reader] {
        if (std::this_thread::get_id() != reader) return;
        for (auto waited = 0ms; pool.finished() == 0 && waited < 5s; waited += 1ms) {
          std::this_thread::sleep_for(1ms);
        }
        std::this_thread::sleep_for(for_this_build(50ms));  // the hand-over queues it
      });
    } else {
      // The watcher's start fails once the reader has queued its task behind the watcher's.
      starts.fail_with(no_thread(), [reader, watcher_starting, reader_queued] {
        if (std::this_thread::get_id() == reader) return;
        watcher_starting->raise();
        reader_queued->wait_for_at_least(1);
      });
    }
    pool.submit(ran.task("overdue"), Clock::now() + 100ms);
    std::vector<WorkerPool::Submission> submissions;
    submissions.push_back({ran.task("reader's"), std::nullopt});
    if (reader_fails) {
      EXPECT_THROW(prompt_pool.submit_all(submissions), std::system_error);
      ASSERT_EQ(submissions.size(), 1U);
      submissions.front().task();
      EXPECT_EQ(ran.names().back(), "reader's");
    } else {
      ASSERT_TRUE(watcher_starting->wait_for_at_least(1));
      prompt_pool.submit_all(submissions);  // a worker is on its way: it is left queued
      EXPECT_TRUE(submissions.empty());
      reader_queued->raise();
      ASSERT_TRUE(ran.wait_for(2));  // the watcher runs its own
      EXPECT_EQ(ran.names().back(), "overdue");
    }
    starts.succeed();
    ASSERT_TRUE(ran.wait_for(3));
    EXPECT_EQ(ran.names().back(), reader_fails ? "overdue" : "reader's");
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(ran.names().size(), 3U) << "a task ran twice";
    released->raise();
  }
}

}  // namespace
}  // namespace mcp
