#include "mcp/worker_pool.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace mcp {

struct WorkerPoolState {
  WorkerPoolState(std::size_t max, std::chrono::milliseconds idle)
      : max_workers(max), idle_timeout(idle) {}

  const std::size_t max_workers;
  const std::chrono::milliseconds idle_timeout;

  std::mutex lock;
  std::condition_variable task_ready;
  std::deque<std::function<void()>> queue;  // guarded by lock
  std::size_t workers = 0;                  // guarded by lock
  std::size_t idle = 0;                     // workers waiting for a task; guarded by lock
  bool closed = false;                      // guarded by lock
};

namespace {

void work(const std::shared_ptr<WorkerPoolState>& state);

}  // namespace

WorkerPool::WorkerPool(std::size_t max_workers, std::chrono::milliseconds idle_timeout)
    : state_(std::make_shared<WorkerPoolState>(max_workers == 0 ? 1 : max_workers, idle_timeout)) {}

WorkerPool::~WorkerPool() {
  std::deque<std::function<void()>> dropped;
  {
    const std::lock_guard guard(state_->lock);
    state_->closed = true;
    dropped.swap(state_->queue);
  }
  state_->task_ready.notify_all();
}

void WorkerPool::submit(std::function<void()> task) {
  const std::lock_guard guard(state_->lock);
  if (state_->closed) return;
  state_->queue.push_back(std::move(task));
  // Tasks already queued may be waiting for the idle workers that were notified before, so a
  // new worker is started whenever the queue outgrows the idle ones.
  if (state_->queue.size() <= state_->idle || state_->workers >= state_->max_workers) {
    state_->task_ready.notify_one();
    return;
  }
  ++state_->workers;
  try {
    std::thread([state = state_] { work(state); }).detach();
  } catch (const std::system_error&) {
    --state_->workers;
    if (state_->workers == 0) {
      state_->queue.pop_back();
      throw;
    }
    state_->task_ready.notify_one();
  }
}

std::size_t WorkerPool::worker_count() const {
  const std::lock_guard guard(state_->lock);
  return state_->workers;
}

namespace {

void work(const std::shared_ptr<WorkerPoolState>& state) {
  std::unique_lock lock(state->lock);
  for (;;) {
    if (state->closed) break;
    if (!state->queue.empty()) {
      std::function<void()> task = std::move(state->queue.front());
      state->queue.pop_front();
      lock.unlock();
      task();
      task = nullptr;  // what the task holds is released before the lock is taken again
      lock.lock();
      continue;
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
}  // namespace mcp
