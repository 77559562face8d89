#include "mcp/worker_pool.hpp"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "mcp/spin_wait.hpp"
#include "text/stderr_line.hpp"

namespace mcp {
namespace {

// A worker that finds no task looks for one this long before it sleeps: while requests keep
// coming one by one, the next is taken without the wake-up of a sleeping thread, which costs
// about as much as answering it; an idle pool still sleeps.
constexpr auto kSpinTime = std::chrono::microseconds(200);
// More would only take processors from the workers that answer.
constexpr std::size_t kMaxSpinning = 1;

}  // namespace

std::size_t processors_available() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) {
    return static_cast<std::size_t>(CPU_COUNT(&set));
  }
  return std::max(1U, std::thread::hardware_concurrency());
}

struct WorkerPoolState {
  WorkerPoolState(std::size_t max, std::chrono::milliseconds idle)
      : max_workers(max), idle_timeout(idle) {}

  const std::size_t max_workers;
  const std::chrono::milliseconds idle_timeout;

  std::mutex lock;
  std::condition_variable task_ready;
  std::deque<WorkerPool::Task> queue;  // guarded by lock
  std::size_t workers = 0;             // guarded by lock
  // Workers on their way to the queue: waiting on task_ready, looking for a task, or started
  // and not yet there.
  std::size_t idle = 0;      // guarded by lock
  std::size_t spinning = 0;  // guarded by lock
  std::size_t starting = 0;  // guarded by lock
  bool closed = false;       // guarded by lock
  // What spinning workers watch without the lock; written under it.
  std::atomic<bool> has_work{false};
};

namespace {

// No exception leaves a worker: it would end the process.
void run(WorkerPool::Task& task) noexcept {
  try {
    task();
  } catch (const std::exception& failure) {
    text::write_stderr_line({"[mcp] a task failed: ", failure.what()});
  } catch (...) {
    text::write_stderr_line({"[mcp] a task failed"});
  }
}

void work(const std::shared_ptr<WorkerPoolState>& state) {
  std::unique_lock lock(state->lock);
  --state->starting;
  while (!state->closed) {
    if (!state->queue.empty()) {
      WorkerPool::Task task = std::move(state->queue.front());
      state->queue.pop_front();
      state->has_work.store(!state->queue.empty(), std::memory_order_relaxed);
      lock.unlock();
      run(task);
      task = nullptr;  // what the task holds is released before the lock is taken again
      lock.lock();
      continue;
    }
    if (state->spinning < kMaxSpinning) {
      ++state->spinning;
      lock.unlock();
      const auto end = std::chrono::steady_clock::now() + kSpinTime;
      while (!state->has_work.load(std::memory_order_relaxed) &&
             std::chrono::steady_clock::now() < end) {
        relax();
      }
      lock.lock();
      --state->spinning;
      if (!state->queue.empty()) continue;
    }
    ++state->idle;
    const bool woken = state->task_ready.wait_for(
        lock, state->idle_timeout, [&] { return state->closed || !state->queue.empty(); });
    --state->idle;
    if (!woken) break;
  }
  --state->workers;
}

}  // namespace

WorkerPool::WorkerPool(std::size_t max_workers, std::chrono::milliseconds idle_timeout)
    : state_(std::make_shared<WorkerPoolState>(max_workers == 0 ? 1 : max_workers, idle_timeout)) {}

WorkerPool::~WorkerPool() {
  std::deque<Task> dropped;
  {
    const std::lock_guard guard(state_->lock);
    state_->closed = true;
    dropped.swap(state_->queue);
    state_->has_work.store(false, std::memory_order_relaxed);
  }
  state_->task_ready.notify_all();
}

void WorkerPool::submit(Task task) {
  std::vector<Task> tasks;
  tasks.push_back(std::move(task));
  submit_all(tasks);
}

void WorkerPool::submit_all(std::vector<Task>& tasks) {
  std::unique_lock lock(state_->lock);
  if (state_->closed || tasks.empty()) {
    tasks.clear();
    return;
  }
  for (Task& task : tasks) state_->queue.push_back(std::move(task));
  const std::size_t submitted = tasks.size();
  tasks.clear();
  state_->has_work.store(true, std::memory_order_relaxed);
  // Every queued task gets a worker that is on its way, or one started for it below the cap;
  // the rest wait for busy workers to come back.
  while (state_->queue.size() > state_->idle + state_->spinning + state_->starting &&
         state_->workers < state_->max_workers) {
    ++state_->workers;
    ++state_->starting;
    try {
      std::thread([state = state_] { work(state); }).detach();
    } catch (const std::system_error&) {
      --state_->workers;
      --state_->starting;
      if (state_->workers > 0) break;
      state_->queue.resize(state_->queue.size() - submitted);
      throw;
    }
  }
  const std::size_t coming = state_->spinning + state_->starting;
  const std::size_t uncovered = state_->queue.size() > coming ? state_->queue.size() - coming : 0;
  const std::size_t wake = std::min({state_->idle, submitted, uncovered});
  lock.unlock();
  for (std::size_t i = 0; i < wake; ++i) state_->task_ready.notify_one();
}

std::size_t WorkerPool::worker_count() const {
  const std::lock_guard guard(state_->lock);
  return state_->workers;
}

}  // namespace mcp
