#pragma once
// Runs tasks on worker threads so that a slow task never holds back the next one. A task waits
// for a busy worker to come back when the tasks ahead of it are quick (judged by how long tasks
// have taken lately); when they are not, or once it has waited a fraction of a millisecond, it
// goes to an idle worker woken for it, or to one started for it while the pool is below
// `max_workers`; beyond that it waits for a worker to come back, in arrival order. A worker
// idle for `idle_timeout` ends. Thread-safe.
//
// Workers are detached and share the pool's state, so destroying the pool never waits for a
// running task: queued tasks are dropped, running ones finish and their workers end.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

namespace mcp {

// The processors this process may run on.
std::size_t processors_available();

struct WorkerPoolState;

class WorkerPool {
 public:
  // Move-only, so that a task can own what it works on, and small tasks need no allocation.
  using Task = std::move_only_function<void()>;

  WorkerPool(std::size_t max_workers, std::chrono::milliseconds idle_timeout);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Tasks should not throw; one that does is told on standard error, and its worker goes on.
  // Throws std::system_error only when no worker exists and none can be started.
  void submit(Task task);
  // Submits every task of `tasks` in order, as one step, and leaves it empty.
  void submit_all(std::vector<Task>& tasks);

  // Workers alive now, busy or idle.
  std::size_t worker_count() const;
  // The most workers the pool may have.
  std::size_t max_workers() const;
  // Tasks run to their end so far. Without a lock.
  std::size_t finished() const;

 private:
  std::shared_ptr<WorkerPoolState> state_;
};

}  // namespace mcp
