#pragma once
// Runs tasks on worker threads so that a slow task never holds back the next one. Thread-safe.
//
// The rules the pool keeps:
// - A task gets a worker at once when one is on its way to the queue (looking for work, woken
//   or starting) or asleep, woken for it.
// - When every worker is busy, the task waits for a busy one to come back while the tasks ahead
//   of it are quick (judged by how long tasks have taken lately) or while one more worker would
//   only compete for the processors with the tasks that compute. Otherwise, and once it has
//   waited 250 µs, a worker is started for it, up to `max_workers`; beyond that it waits for a
//   busy worker to come back, in arrival order.
// - A task still queued at its due time leaves the queue for the overdue pool, which runs it
//   instead; a task without a due time waits as long as it takes.
// - A worker idle for `idle_timeout` ends.
// - One thread, the watcher, gets a worker for a task that waited too long and hands overdue
//   tasks over. It looks at the queue whenever a task is left queued with no worker on its way,
//   whenever a worker finishes a task or ends, when the oldest task's wait or due time runs out,
//   and for a few milliseconds after the queue was last seen holding a task. It sleeps, using no
//   processor, while the queue is empty and while no worker can be added (the pool is at
//   `max_workers` and none sleeps): nothing it could do then would help.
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
    // the order of submission: the pool looks at its oldest task's only.
    std::optional<Clock::time_point> due;
  };

  // Tasks that are due while queued go to `overdue_pool`, which lives on as long as this pool
  // needs it; without one, due times are not looked at.
  WorkerPool(std::size_t max_workers, std::chrono::milliseconds idle_timeout,
             const WorkerPool* overdue_pool = nullptr);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Tasks should not throw; one that does is told on standard error, and its worker goes on.
  // Throws std::system_error only when no worker exists and none can be started.
  void submit(Task task, std::optional<Clock::time_point> due = std::nullopt);
  // Submits every task of `submissions` in order, as one step, and leaves it empty.
  void submit_all(std::vector<Submission>& submissions);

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
