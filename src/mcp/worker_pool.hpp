#pragma once
// Runs tasks on worker threads so that a slow task never holds back the next one: a task goes
// to an idle worker; when all are busy it waits for one of them, unless the tasks ahead of it
// would keep it waiting too long or it has waited a fraction of a millisecond already: then to a
// worker woken or started for it (up to `max_workers`; beyond that it waits in arrival order).
// Once the tasks that compute take all processors but one, no further worker takes a task until
// no task has started for a millisecond or more (several tasks' time, at most five); from then
// until the queue is empty, one more may compute. Tasks inside deadline-aware waits (see
// deadline/waits.hpp) do not count as computing. A worker idle for `idle_timeout` ends.
// Thread-safe.
//
// Workers are detached and share the pool's state, so destroying the pool never waits for a
// running task: queued tasks are dropped, running ones finish and their workers end.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

namespace mcp {

struct WorkerPoolState;

class WorkerPool {
 public:
  // Move-only, so that a task can own what it works on, and small tasks need no allocation.
  using Task = std::move_only_function<void()>;

  WorkerPool(std::size_t max_workers, std::chrono::milliseconds idle_timeout);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Tasks must not throw. Throws std::system_error only when no worker exists and none can be
  // started.
  void submit(Task task);
  // Submits every task of `tasks` in order, as one step, and leaves it empty.
  void submit_all(std::vector<Task>& tasks);

  // Workers alive now, busy or idle.
  std::size_t worker_count() const;

 private:
  std::shared_ptr<WorkerPoolState> state_;
};

}  // namespace mcp
