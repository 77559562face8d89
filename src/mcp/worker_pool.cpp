#include "mcp/worker_pool.hpp"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <mutex>
#include <new>
#include <optional>
#include <thread>
#include <utility>

#include "deadline/waits.hpp"
#include "mcp/allocator.hpp"
#include "mcp/spin_wait.hpp"
#include "text/stderr_line.hpp"

namespace mcp {
namespace {

using Clock = std::chrono::steady_clock;

// A worker that finds no task looks for one this long before it sleeps: while requests keep
// coming one by one, the next is taken without the wake-up of a sleeping thread, which costs
// about as much as answering it; an idle pool still sleeps.
constexpr auto kSpinTime = std::chrono::microseconds(200);
// Several look at once, so that a batch of requests read together is taken by awake workers
// without a wake-up each. More would only take processors from the workers that answer.
constexpr std::size_t kMaxSpinning = 4;

// A queued task waits for a busy worker to come back when the tasks ahead of it take less than
// this (judged by how long tasks have taken lately); it gets a worker woken or started for it
// when they would take longer, or when it has waited this long (the busy ones are slow or
// blocked). Requests that come many at a time are then answered by the few workers already
// running, instead of by a wake-up each, which costs more than a quick call.
constexpr Clock::duration kLongestWait = std::chrono::microseconds(250);
// Once the tasks that compute take the processors, a worker takes a queued task beside them only
// after no task has started for several tasks' time, within these bounds.
constexpr Clock::duration kShortestStall = std::chrono::milliseconds(1);
constexpr Clock::duration kLongestStall = std::chrono::milliseconds(5);
// How long the watcher goes on looking after the last queued task before it sleeps until it is
// needed again: while tasks keep coming, no submitter has to wake it.
constexpr Clock::duration kWatchLinger = std::chrono::milliseconds(5);
// How long a worker sleeps without a task before it gives back the end of its arena that a
// drained backlog or a large answer of its own left: under steady load no worker sleeps that
// long, and none pays for it.
constexpr std::chrono::milliseconds kQuietBeforeGiveBack(200);

struct QueuedTask {
  QueuedTask(WorkerPool::Task&& task, Clock::time_point queued,
             std::optional<Clock::time_point> due_at, std::uint64_t from_submission)
      : run(std::move(task)), queued_at(queued), due(due_at), submission(from_submission) {}

  WorkerPool::Task run;
  Clock::time_point queued_at;
  std::optional<Clock::time_point> due;
  // Which call of submit_all() queued it: a submitter that has to take its tasks back takes
  // those of its own call.
  std::uint64_t submission;
};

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
  WorkerPoolState(std::size_t max, std::chrono::milliseconds idle,
                  std::shared_ptr<WorkerPoolState> overdue, WorkerPool::ThreadStarter starter)
      : max_workers(max),
        idle_timeout(idle),
        overdue_pool(std::move(overdue)),
        start_thread(std::move(starter)),
        base_allowance(std::max<std::size_t>(processors_available(), 2) - 1),
        allowance(base_allowance) {}

  const std::size_t max_workers;
  const std::chrono::milliseconds idle_timeout;
  // Where tasks go that are due while queued; none: due times are not looked at.
  const std::shared_ptr<WorkerPoolState> overdue_pool;
  const WorkerPool::ThreadStarter start_thread;
  // Tasks that may compute side by side: all processors but the one that reads the input, one
  // more for each stall since the queue was last empty.
  const std::size_t base_allowance;

  // All guarded by lock.
  std::mutex lock;
  std::condition_variable task_ready;
  std::deque<QueuedTask> queue;
  std::size_t workers = 0;
  std::size_t allowance;
  std::size_t running = 0;  // workers inside a task
  // Workers inside a deadline-aware wait within their task; written without the lock.
  std::atomic<std::size_t> waiting{0};
  Clock::duration average_task{};  // a moving average of tasks' run times
  Clock::time_point last_taken{};  // when a worker last took a task
  // Workers on their way to the queue: looking for a task, woken and not yet there, or started
  // and not yet there. While there is one, a new task needs no other worker.
  std::size_t spinning = 0;
  std::size_t woken = 0;  // never more than `sleeping`
  std::size_t starting = 0;
  std::size_t sleeping = 0;       // waiting on task_ready
  std::uint64_t submissions = 0;  // calls of submit_all() so far
  // Calls of the function of give_back_when_idle() so far.
  std::uint64_t give_backs = 0;
  // What a worker that built a large answer calls before its give-back; set before the first
  // task, read without the lock.
  std::function<void()> before_give_back;
  bool closed = false;

  // The watcher: a thread that gets a worker for a task that waited too long and hands overdue
  // tasks over. Guarded by lock.
  std::condition_variable watch_needed;
  enum class WatcherSleep : std::uint8_t { kAwake, kQueueEmpty, kNoWorkerToAdd };
  // Whether the watcher waits on watch_needed until woken (or the oldest task's due time), and
  // why: a new task wakes it only from the first kind of sleep, as it changes nothing that the
  // watcher could do in the second.
  WatcherSleep watcher_sleep = WatcherSleep::kAwake;
  // Set once the watcher runs; the first submitter starts it, without the lock.
  std::atomic<bool> watcher_started{false};
  std::atomic<bool> watcher_starting{false};

  // What a spinning worker watches without the lock; written under it.
  std::atomic<bool> has_work{false};
  // Tasks run to their end, for finished(); written under the lock.
  std::atomic<std::size_t> finished{0};

  bool someone_coming() const { return spinning + woken + starting > 0; }

  // A sleeping worker can be woken, or a new one started.
  bool can_add_worker() const { return sleeping > woken || workers < max_workers; }

  // When the oldest queued task is to be handed over, if ever.
  std::optional<Clock::time_point> next_due() const {
    if (overdue_pool == nullptr || queue.empty()) return std::nullopt;
    return queue.front().due;
  }

  // Running tasks that compute, not counting those inside a deadline-aware wait: a call that
  // waits for the database leaves its processor to others. Only the pool's own tasks count here:
  // the waits of other threads (another pool's, the database layer's own) leave it no processor.
  std::size_t computing() const {
    return running - std::min(running, waiting.load(std::memory_order_relaxed));
  }

  // Whether one more worker would get tasks done sooner. While fewer tasks compute than the
  // allowance, it would. Beyond that it would only compete for the processors, and preempt
  // threads that hold locks the others wait for, unless the pool is stalled.
  bool worker_would_help(Clock::time_point now) const {
    return computing() < allowance || stalled(now);
  }

  // No task has started for a stall time while one waits: the running ones are stuck on
  // something that counts no wait (a latch, say), or slow.
  bool stalled(Clock::time_point now) const {
    return !queue.empty() && now - last_taken >= stall_time();
  }

  // Several tasks' time, so that a lock held a little long is no stall, within bounds, so that a
  // task behind slow ones still starts soon.
  Clock::duration stall_time() const {
    return std::clamp<Clock::duration>(4 * average_task, kShortestStall, kLongestStall);
  }

  // Whether the busy workers would leave the last queued task waiting too long.
  bool queue_outlasts_busy_workers() const {
    if (running == 0) return true;
    return average_task * static_cast<Clock::rep>(queue.size()) /
               static_cast<Clock::rep>(running) >=
           kLongestWait;
  }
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

void work(const std::shared_ptr<WorkerPoolState>& state);
void watch(const std::shared_ptr<WorkerPoolState>& state,
           std::vector<WorkerPool::Submission>& overdue);
bool keep_watch(WorkerPoolState& state);
void submit_to(const std::shared_ptr<WorkerPoolState>& state,
               std::vector<WorkerPool::Submission>& submissions);

// Gets one more worker to the queue: wakes a sleeping one, or counts a new one below the cap,
// which the caller starts with start_counted_worker() once it has let go of the lock: starting a
// thread takes a while, and every worker and the reader would wait for the lock meanwhile.
// Called with the lock held; true when a worker is to be started.
[[nodiscard]] bool add_worker(WorkerPoolState& state) {
  if (state.sleeping > state.woken) {
    ++state.woken;
    state.task_ready.notify_one();
    return false;
  }
  if (state.workers >= state.max_workers) return false;  // a busy worker takes it when done
  ++state.workers;
  ++state.starting;
  return true;
}

// Starts the worker that add_worker() counted. Called with `lock`, the state's, let go. Returns
// what stopped the thread from starting (none when it started); the worker is then no longer
// counted, the tasks it was counted for are left queued, and `lock` is held: the watcher, woken
// to see to them, looks once the caller, which may take its own back first, lets go of it.
[[nodiscard]] std::exception_ptr start_counted_worker(const std::shared_ptr<WorkerPoolState>& state,
                                                      std::unique_lock<std::mutex>& lock) noexcept {
  try {
    state->start_thread([state] { work(state); });
    return nullptr;
  } catch (...) {
    lock.lock();
    --state->workers;
    --state->starting;
    static_cast<void>(keep_watch(*state));
    return std::current_exception();
  }
}

// Starts the watcher, once, before the first task is queued: starting a thread takes a while, and
// under the lock every worker and the reader would wait for it. Called without the lock; a
// watcher that cannot be started is tried again at the next call.
void start_watcher(const std::shared_ptr<WorkerPoolState>& state) noexcept {
  if (state->watcher_started.load(std::memory_order_acquire) ||
      state->watcher_starting.exchange(true, std::memory_order_acq_rel)) {
    return;
  }
  try {
    // Its list of overdue tasks always has room for one, so that the watcher can hand them
    // over one at a time when it cannot make more.
    std::vector<WorkerPool::Submission> overdue;
    overdue.reserve(1);
    state->start_thread([state, overdue = std::move(overdue)]() mutable { watch(state, overdue); });
    state->watcher_started.store(true, std::memory_order_release);
  } catch (...) {
    state->watcher_starting.store(false, std::memory_order_release);
  }
}

// Wakes the watcher if it sleeps, so that it looks at the queue: the workers have changed, and a
// worker may be added now. False when there is no watcher. Called with the lock held. A watcher
// that sleeps is woken even before its starter has marked it started: it may have run, and gone
// to sleep, while its starter waited for a processor.
bool keep_watch(WorkerPoolState& state) {
  if (state.watcher_sleep != WorkerPoolState::WatcherSleep::kAwake) {
    state.watcher_sleep = WorkerPoolState::WatcherSleep::kAwake;
    state.watch_needed.notify_one();
    return true;
  }
  return state.watcher_started.load(std::memory_order_acquire);
}

// Wakes the watcher for a task now left queued, if it sleeps for want of queued tasks, or for
// want of a worker to add while one can be added now: a worker went to sleep while the queue was
// empty. False when there is no watcher. Called with the lock held.
bool watch_new_task(WorkerPoolState& state) {
  using enum WorkerPoolState::WatcherSleep;
  if (state.watcher_sleep == kQueueEmpty ||
      (state.watcher_sleep == kNoWorkerToAdd && state.can_add_worker())) {
    return keep_watch(state);
  }
  return state.watcher_started.load(std::memory_order_acquire);
}

// Queued tasks get a worker: a busy one when it comes back soon enough or when one more would
// not help, or else one woken or started now. Called with the lock held and the queue not empty;
// true when a worker is to be started, as with add_worker().
[[nodiscard]] bool find_worker(const std::shared_ptr<WorkerPoolState>& state) {
  if (state->someone_coming()) return false;
  const bool left_to_busy_workers = state->running > 0 && (!state->queue_outlasts_busy_workers() ||
                                                           !state->worker_would_help(Clock::now()));
  if ((left_to_busy_workers || !state->can_add_worker()) && watch_new_task(*state)) return false;
  // Without a watcher, the tasks get a worker at once.
  return add_worker(*state);
}

// Spins until a task shows up or the spin time is over. After the first part of it, lets other
// threads run between looks: on a busy machine the thread that would hand over the next task,
// the reader or the client, may be waiting for this processor.
void look_for_task(const WorkerPoolState& state) {
  const Clock::time_point start = Clock::now();
  for (unsigned round = 1; !state.has_work.load(std::memory_order_relaxed); ++round) {
    if (round % 64 == 0) {  // the clock costs more than a look
      const Clock::duration spent = Clock::now() - start;
      if (spent >= kSpinTime) return;
      if (spent >= kSpinTime / 4) std::this_thread::yield();
    }
    relax();
  }
}

// Queues every task of `submissions` as submission number `submission`, all or none: when there
// is no room for one (std::bad_alloc), those queued before it are taken back, and `submissions`
// holds them all again. Called with the lock held.
void queue_all(WorkerPoolState& state, std::vector<WorkerPool::Submission>& submissions,
               Clock::time_point now, std::uint64_t submission) {
  std::size_t queued = 0;
  try {
    for (WorkerPool::Submission& submitted : submissions) {
      // Made in its place: the task moves only once there is room for it.
      state.queue.emplace_back(std::move(submitted.task), now, submitted.due, submission);
      ++queued;
    }
  } catch (...) {
    for (; queued > 0; --queued) {
      submissions[queued - 1].task = std::move(state.queue.back().run);
      state.queue.pop_back();
    }
    throw;
  }
}

// Moves the tasks of submission number `submission` that are still queued back to `submissions`,
// in order. They lie side by side: they were queued in one step, and the queue loses tasks only
// at its head, or those another submitter takes back. Called with the lock held; `submissions`
// has room for them.
void give_back(WorkerPoolState& state, std::uint64_t submission,
               std::vector<WorkerPool::Submission>& submissions) {
  const auto own = [submission](const QueuedTask& task) { return task.submission == submission; };
  const auto first = std::find_if(state.queue.begin(), state.queue.end(), own);
  const auto last = std::find_if_not(first, state.queue.end(), own);
  for (auto task = first; task != last; ++task) {
    submissions.push_back({std::move(task->run), task->due});
  }
  state.queue.erase(first, last);
  if (state.queue.empty()) state.allowance = state.base_allowance;
  state.has_work.store(!state.queue.empty(), std::memory_order_relaxed);
}

// Queues the submissions and gets them a worker; see WorkerPool::submit_all.
void submit_to(const std::shared_ptr<WorkerPoolState>& state,
               std::vector<WorkerPool::Submission>& submissions) {
  start_watcher(state);
  const Clock::time_point now = Clock::now();
  std::unique_lock guard(state->lock, std::defer_lock);
  lock_spinning_first(guard);  // as a worker does after its task
  if (state->closed || submissions.empty()) {
    submissions.clear();
    return;
  }
  const std::uint64_t submission = ++state->submissions;
  queue_all(*state, submissions, now, submission);
  submissions.clear();
  state->has_work.store(true, std::memory_order_relaxed);
  if (!find_worker(state)) return;
  guard.unlock();
  const std::exception_ptr failure = start_counted_worker(state, guard);
  if (!failure || state->workers > 0) return;  // the guard lets go of the lock if it holds it
  // None will ever take them: they are given back, as the caller learns. Those of other
  // submitters stay queued for the watcher. `submissions` kept its room, so giving them back
  // cannot fail.
  give_back(*state, submission, submissions);
  std::rethrow_exception(failure);
}

void work(const std::shared_ptr<WorkerPoolState>& state) {
  std::unique_lock lock(state->lock);
  --state->starting;
  std::uint64_t given_back = state->give_backs;
  while (!state->closed) {
    const Clock::time_point now = Clock::now();
    if (!state->queue.empty() && state->worker_would_help(now)) {
      // A task taken for a stall makes room for one more beside the stuck ones until the queue
      // has been emptied: the tasks behind it need not wait for another stall each.
      const std::size_t busy = state->computing();
      if (busy >= state->allowance) state->allowance = busy + 1;
      WorkerPool::Task task = std::move(state->queue.front().run);
      state->queue.pop_front();
      if (state->queue.empty()) state->allowance = state->base_allowance;
      state->last_taken = now;
      state->has_work.store(!state->queue.empty(), std::memory_order_relaxed);
      ++state->running;
      const bool start = !state->queue.empty() && find_worker(state);
      lock.unlock();
      if (start) {
        // A worker that does not start leaves the tasks to this one when its task is done.
        if (start_counted_worker(state, lock)) lock.unlock();
      }
      {
        const deadline::CountWaitsIn counted(state->waiting);
        run(task);
      }
      task = nullptr;  // what the task holds is released before the lock is taken again
      const Clock::duration took = Clock::now() - now;
      // The lock is held only a moment at a time; at many requests in flight, workers and the
      // reader that blocked on it at once would each pay a sleep and a wake-up for it.
      lock_spinning_first(lock);
      --state->running;
      state->finished.store(state->finished.load(std::memory_order_relaxed) + 1,
                            std::memory_order_relaxed);
      state->average_task += (took - state->average_task) / 8;
      // Back for the next task: this worker takes it, or wakes the watcher below as it leaves it.
      continue;
    }
    if (!state->queue.empty()) {
      // Left to the running workers; the watcher sees to it that the task still gets one when
      // they are stuck. Without a watcher, the running workers take it when their tasks are done.
      static_cast<void>(keep_watch(*state));
    } else if (state->spinning < kMaxSpinning) {
      ++state->spinning;
      lock.unlock();
      look_for_task(*state);
      lock.lock();
      --state->spinning;
      if (!state->queue.empty()) continue;
    }
    // A give-back waits for a quiet moment: a worker that gets work again soon would only take
    // the end of its arena back from the system, page by page. A worker owes one once a backlog
    // drained, and once it built a large answer: a burst of them leaves the ends of the arenas
    // of every worker that served it free, up to the trim threshold each, with no backlog.
    const bool owes_give_back = given_back != state->give_backs || thread_owes_memory();
    ++state->sleeping;
    const bool woken = state->task_ready.wait_for(
        lock,
        owes_give_back ? std::min(kQuietBeforeGiveBack, state->idle_timeout) : state->idle_timeout,
        [&] {
          return state->closed || state->woken > 0 ||
                 (!owes_give_back && given_back != state->give_backs) ||
                 (!state->queue.empty() && state->worker_would_help(Clock::now()));
        });
    --state->sleeping;
    if (state->woken > 0) --state->woken;
    if (!woken && owes_give_back) {
      const bool own = thread_owes_memory();
      given_back = state->give_backs;
      lock.unlock();
      if (own) {
        // The large answers of a burst, with no backlog, left free room inside the arenas too.
        if (state->before_give_back) state->before_give_back();
        give_back_free_memory();
      }
      give_back_thread_memory();
      lock.lock();
      continue;
    }
    if (!woken && state->queue.empty()) break;
  }
  --state->workers;
  static_cast<void>(keep_watch(*state));  // there is room for a worker again
}

// Moves the queued tasks that are due by `now` to `overdue`, as many as it can make room for
// (it has room for one at least); true when there are any. Called with the lock held.
bool take_overdue(WorkerPoolState& state, Clock::time_point now,
                  std::vector<WorkerPool::Submission>& overdue) {
  for (std::optional<Clock::time_point> due = state.next_due(); due && *due <= now;
       due = state.next_due()) {
    try {
      overdue.emplace_back();  // before the task leaves the queue
    } catch (const std::bad_alloc&) {
      break;  // the rest stay queued for the next look, which comes at once
    }
    overdue.back().task = std::move(state.queue.front().run);
    overdue.back().due = due;
    state.queue.pop_front();
  }
  if (overdue.empty()) return false;
  if (state.queue.empty()) state.allowance = state.base_allowance;
  state.has_work.store(!state.queue.empty(), std::memory_order_relaxed);
  state.finished.store(state.finished.load(std::memory_order_relaxed) + overdue.size(),
                       std::memory_order_relaxed);
  return true;
}

// Hands overdue tasks to the overdue pool. Called without the lock.
void hand_over(const WorkerPoolState& state, std::vector<WorkerPool::Submission>& overdue) {
  try {
    submit_to(state.overdue_pool, overdue);
  } catch (...) {
    // The overdue pool could not queue them, or has no worker and can start none; `overdue`
    // holds those it did not take. An overdue task does not wait, so the watcher runs it itself
    // rather than lose it.
    for (WorkerPool::Submission& submission : overdue) run(submission.task);
  }
  overdue.clear();
}

// Gets a worker for the oldest queued task once it has waited too long with none coming for
// it, one per look, and hands over the tasks that are due. Looks again when the oldest task's
// wait or due time runs out, or a while later; sleeps until keep_watch() (or the next due time)
// when no task has been queued for a while, and when no worker can be added, so that a pool that
// is idle, or whose workers are all stuck, uses no processor time.
void watch(const std::shared_ptr<WorkerPoolState>& state,
           std::vector<WorkerPool::Submission>& overdue) {
  std::unique_lock lock(state->lock);
  Clock::time_point last_seen_task = Clock::now();
  while (!state->closed) {
    const Clock::time_point now = Clock::now();
    if (take_overdue(*state, now, overdue)) {
      lock.unlock();
      hand_over(*state, overdue);
      lock.lock();
      continue;
    }
    std::optional<Clock::time_point> next_look;  // none: sleeps until woken
    if (!state->queue.empty()) {
      last_seen_task = now;
      const Clock::time_point waited_enough = state->queue.front().queued_at + kLongestWait;
      if (state->someone_coming()) {
        next_look = now + kLongestWait;
      } else if (now < waited_enough) {
        next_look = waited_enough;
      } else if (!state->worker_would_help(now)) {
        next_look = state->last_taken + state->stall_time();
      } else if (!state->can_add_worker()) {
        // Only a worker that comes back or ends changes that.
      } else {
        next_look = now + kLongestWait;
        if (add_worker(*state)) {
          lock.unlock();
          // One that does not start leaves the task to a busy worker when it is done, or to
          // this watcher's next look.
          if (!start_counted_worker(state, lock)) lock.lock();
        }
      }
    } else if (now - last_seen_task < kWatchLinger) {
      next_look = now + kLongestWait;
    }
    const std::optional<Clock::time_point> due = state->next_due();
    if (next_look) {
      state->watch_needed.wait_until(lock, due ? std::min(*next_look, *due) : *next_look);
      continue;
    }
    state->watcher_sleep = state->queue.empty() ? WorkerPoolState::WatcherSleep::kQueueEmpty
                                                : WorkerPoolState::WatcherSleep::kNoWorkerToAdd;
    const auto woken = [&] {
      return state->closed || state->watcher_sleep == WorkerPoolState::WatcherSleep::kAwake;
    };
    if (due) {
      state->watch_needed.wait_until(lock, *due, woken);
    } else {
      state->watch_needed.wait(lock, woken);
    }
    state->watcher_sleep = WorkerPoolState::WatcherSleep::kAwake;
    if (state->queue.empty()) last_seen_task = Clock::now();
  }
}

}  // namespace

void WorkerPool::start_detached_thread(std::move_only_function<void()> body) {
  std::thread(std::move(body)).detach();
}

WorkerPool::WorkerPool(std::size_t max_workers, std::chrono::milliseconds idle_timeout,
                       const WorkerPool* overdue_pool, ThreadStarter start_thread)
    : state_(std::make_shared<WorkerPoolState>(
          max_workers == 0 ? 1 : max_workers, idle_timeout,
          overdue_pool != nullptr ? overdue_pool->state_ : nullptr, std::move(start_thread))) {}

WorkerPool::~WorkerPool() {
  std::deque<QueuedTask> dropped;
  {
    const std::lock_guard guard(state_->lock);
    state_->closed = true;
    dropped.swap(state_->queue);
    state_->has_work.store(false, std::memory_order_relaxed);
  }
  state_->task_ready.notify_all();
  state_->watch_needed.notify_all();
}

void WorkerPool::submit(Task task, std::optional<Clock::time_point> due) {
  std::vector<Submission> submissions;
  submissions.push_back({std::move(task), due});
  submit_all(submissions);
}

void WorkerPool::submit_all(std::vector<Submission>& submissions) {
  submit_to(state_, submissions);
}

std::function<void()> WorkerPool::give_back_when_idle() const {
  return [weak = std::weak_ptr<WorkerPoolState>(state_)] {
    const std::shared_ptr<WorkerPoolState> state = weak.lock();
    if (!state) return;
    const std::lock_guard guard(state->lock);
    ++state->give_backs;
    if (state->sleeping > 0) state->task_ready.notify_all();
  };
}

void WorkerPool::call_before_give_back(std::function<void()> release) {
  state_->before_give_back = std::move(release);
}

std::size_t WorkerPool::worker_count() const {
  const std::lock_guard guard(state_->lock);
  return state_->workers;
}

std::size_t WorkerPool::max_workers() const { return state_->max_workers; }

std::size_t WorkerPool::finished() const {
  return state_->finished.load(std::memory_order_relaxed);
}

}  // namespace mcp
