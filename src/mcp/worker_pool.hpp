#pragma once
// Runs tasks on worker threads so that a slow task never holds back the next one. Thread-safe.
//
// The rules the pool keeps:
// - A new task needs no other worker while one is on its way to the queue: looking for work,
//   woken, or starting.
// - Otherwise, while some worker runs a task, the task is left to the running workers when they
//   would come back soon (the tasks ahead of it are quick, judged by how long tasks have taken
//   lately), or when one more worker would only compete for the processors with the tasks that
//   compute (tasks inside a deadline-aware wait do not compute) and a task started within the
//   last 1-5 ms (a few tasks' time).
// - Else a sleeping worker is woken for it, or a new one started while the pool is below
//   `max_workers`. Beyond that it waits for a running worker to come back, in arrival order.
// - A task still queued at its due time leaves the queue for the overdue pool, which runs it
//   instead; a task without a due time waits as long as it takes. When that pool can neither
//   queue it nor start a worker for it, the watcher runs it itself: an overdue task does not
//   wait.
// - A worker idle for `idle_timeout` ends, which it does only while the queue is empty.
// - One thread, the watcher, applies the third rule to the oldest task once it has waited 250 us
//   with no worker on its way, and the stall time of the second rule to it, and hands overdue
//   tasks over. It looks at the queue when the oldest task's wait, stall or due time runs out,
//   and for a few milliseconds after it last saw a task queued. It sleeps, using no processor,
//   while the queue is empty, until a task is left queued with no worker on its way; and while
//   no worker can be added (the pool is at `max_workers` and none sleeps), until a worker goes to
//   sleep, ends, or fails to start: a worker that takes the next task itself changes nothing it
//   could do then, and a new task only once a worker sleeps.
// - A thread that cannot be started (no memory, or the system's limit) leaves its tasks queued
//   for the workers there are, and for the watcher to try again; a submitter whose tasks no
//   worker will ever take gets them back, its own and no other's.
//
// Workers are detached and share the pool's state, so destroying the pool never waits for a
// running task: queued tasks are dropped, running ones finish and their workers end.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace mcp {

// The processors this process may run on.
std::size_t processors_available();

struct WorkerPoolState;

class WorkerPool {
 public:
  using Clock = std::chrono::steady_clock;
  // Move-only, so that a task can own what it works on, and small tasks need no allocation.
  using Task = std::move_only_function<void()>;
  struct Submission {
    Task task;
    // When the task, if still queued, goes to the overdue pool. Due times must not decrease in
    // the order of submission, none counting as the latest: the pool looks at its oldest
    // task's only.
    std::optional<Clock::time_point> due;
  };

  // Starts a detached thread that runs `body`, or throws what stopped it without running it.
  using ThreadStarter = std::function<void(std::move_only_function<void()> body)>;
  static void start_detached_thread(std::move_only_function<void()> body);

  // Tasks that are due while queued go to `overdue_pool`, which lives on as long as this pool
  // needs it; without one, due times are not looked at. The pool's threads are started with
  // `start_thread`.
  WorkerPool(std::size_t max_workers, std::chrono::milliseconds idle_timeout,
             const WorkerPool* overdue_pool = nullptr,
             ThreadStarter start_thread = start_detached_thread);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Tasks should not throw; one that does is told on standard error, and its worker goes on.
  // Throws std::bad_alloc when the task cannot be queued, and what starting a thread threw when
  // no worker exists and none can be started; the task is then dropped.
  void submit(Task task, std::optional<Clock::time_point> due = std::nullopt);
  // Submits every task of `submissions` in order, as one step, and leaves it empty; when it
  // throws as submit() does, `submissions` holds again, in order, those of its tasks that have
  // not left the pool.
  void submit_all(std::vector<Submission>& submissions);

  // A function that has each worker of the pool give back its thread's free memory
  // (give_back_thread_memory()) once it is idle, waking those that sleep to do so. It may be
  // called on any thread, and after the pool is gone, when it does nothing.
  std::function<void()> give_back_when_idle() const;

  // Has each worker that built a large answer (thread_owes_memory()) call `release` once it is
  // idle, before it gives back the allocator's free memory, so that what keeps room for answers
  // lets it go first. Called before the first task is submitted.
  void call_before_give_back(std::function<void()> release);

  // Workers alive now, busy or idle.
  std::size_t worker_count() const;
  // The most workers the pool may have.
  std::size_t max_workers() const;
  // Tasks that have left the pool so far: run to their end, or handed over as overdue. Without a
  // lock.
  std::size_t finished() const;

 private:
  std::shared_ptr<WorkerPoolState> state_;
};

}  // namespace mcp
