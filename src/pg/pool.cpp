#include "pg/pool.hpp"

#include <algorithm>
#include <system_error>

#include "deadline/deadline.hpp"
#include "deadline/waits.hpp"

namespace pg {
namespace {

constexpr std::chrono::milliseconds kFirstRetryDelay{10};
constexpr std::chrono::milliseconds kLongestRetryDelay{1'000};
// How long an abandoned statement may take to settle once its cancel went out, beyond the
// sessions' own statement limit, which ends it on the server even when the cancel was lost.
constexpr std::chrono::milliseconds kSettleMargin{2'000};
// How long the request to cancel it may take to reach the server: quick when the server can be
// reached, and TCP's own give-up would take minutes when its host stops answering.
constexpr std::chrono::milliseconds kCancelLimit{1'000};
// A cancel that reaches the server before the statement does is dropped there (a session only
// cancels a statement in progress), and a busy server can read a statement well after it was
// sent: while the statement goes on, its cancel is sent again after these pauses.
constexpr std::chrono::milliseconds kFirstCancelRepeat{100};
constexpr std::chrono::milliseconds kLongestCancelRepeat{1'000};
// Without such a limit: the statement is taken as over after this long.
constexpr std::chrono::milliseconds kSettleWithoutLimit{10'000};
// How long the test of an idle connection may wait for its answer.
constexpr std::chrono::milliseconds kIdleTestTime{1'000};

// How long an abandoned statement may take to settle on a session with `limits`.
std::chrono::milliseconds settle_time_under(const SessionLimits& limits) {
  const std::chrono::milliseconds limit = limits.statement_timeout;
  return limit > std::chrono::milliseconds::zero() ? limit + kSettleMargin : kSettleWithoutLimit;
}

std::optional<deadline::SteadyTime> earlier(std::optional<deadline::SteadyTime> a,
                                            deadline::SteadyTime b) {
  return a && *a < b ? *a : b;
}

// Cancels the statement abandoned on `connection` and reads what the server still owes for
// it (`settle`), for at most `settle_time`, the cancels' time included. True when the server
// answered all of it and took every cancel sent, so that none can reach a later statement.
bool cancel_and_settle(Connection& connection, std::chrono::milliseconds settle_time,
                       Connection::Settling (Connection::*settle)() = &Connection::settle) {
  const deadline::SteadyTime settle_by = std::chrono::steady_clock::now() + settle_time;
  bool every_cancel_taken = true;
  for (std::chrono::milliseconds pause = kFirstCancelRepeat;;
       pause = std::min(2 * pause, kLongestCancelRepeat)) {
    const auto time_left = std::chrono::duration_cast<std::chrono::milliseconds>(
        settle_by - std::chrono::steady_clock::now());
    // A cancel that the server did not take (it failed, or its thread still tries after the
    // limit) is not sent again: a server that cannot be reached now is waited out to the end.
    const bool taken =
        connection.cancel(std::clamp(time_left, std::chrono::milliseconds::zero(), kCancelLimit));
    every_cancel_taken = every_cancel_taken && taken;
    const deadline::SteadyTime round_end =
        taken ? std::min(settle_by, std::chrono::steady_clock::now() + pause) : settle_by;
    const deadline::Scoped own_time(round_end);
    const Connection::Settling settled = (connection.*settle)();
    if (settled != Connection::Settling::still_owed || round_end == settle_by) {
      return settled == Connection::Settling::done && every_cancel_taken;
    }
  }
}

// One round trip on an idle connection, within kIdleTestTime or the caller's remaining time,
// whichever ends first. A connection that stopped answering (a stopped server process, a
// network that dropped the connection's state) thus costs a second, not the caller's whole
// time. When the caller's own deadline ends the test, deadline::Reached propagates.
bool passes_idle_test(Connection& connection) {
  const deadline::SteadyTime test_end = std::chrono::steady_clock::now() + kIdleTestTime;
  const std::optional<deadline::SteadyTime> caller_deadline = deadline::current();
  if (caller_deadline && *caller_deadline <= test_end) return connection.ping();
  const deadline::Scoped scope(test_end);
  try {
    return connection.ping();
  } catch (const deadline::Reached&) {
    return false;
  }
}

}  // namespace

PooledConnection::PooledConnection(std::shared_ptr<Pool> pool,
                                   std::unique_ptr<Connection> connection)
    : pool_(std::move(pool)), connection_(std::move(connection)) {}

PooledConnection::~PooledConnection() {
  if (!pool_ || !connection_) return;
  if (connection_->awaits_answer()) {
    pool_->cancel_and_give_back(std::move(connection_));
  } else {
    pool_->give_back(std::move(connection_));
  }
}

Expected<Result> PooledConnection::execute(std::string_view sql, std::span<const Param> params) {
  return connection_->execute(sql, params);
}

Expected<void> PooledConnection::send(std::string_view sql, std::span<const Param> params) {
  return connection_->send(sql, params);
}

int PooledConnection::socket() const { return connection_->socket(); }

std::optional<Expected<Result>> PooledConnection::collect() { return connection_->collect(); }

Expected<std::shared_ptr<Pool>> Pool::create(std::string_view url, PoolSettings settings) {
  auto options = ConnectOptions::parse(url);
  if (!options) return std::unexpected(std::move(options.error()));
  if (!settings.application_name.empty()) {
    options->set_default("fallback_application_name", settings.application_name);
  }
  return std::make_shared<Pool>(Key{}, std::move(*options), std::move(settings));
}

Pool::Pool(Key, ConnectOptions options, PoolSettings settings)
    : options_(std::move(options)),
      settings_(std::move(settings)),
      maintenance_([this] { maintain(); }) {}

Pool::~Pool() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  maintenance_wake_.notify_all();
  maintenance_.join();
}

Expected<PooledConnection> Pool::acquire() {
  const std::optional<deadline::SteadyTime> call_deadline = deadline::current();
  const deadline::SteadyTime acquire_deadline =
      std::chrono::steady_clock::now() + settings_.acquire_timeout;
  try {
    const deadline::Scoped scope(earlier(call_deadline, acquire_deadline));
    return acquire_until_deadline();
  } catch (const deadline::Reached&) {
    if (call_deadline && *call_deadline <= acquire_deadline) throw;
    return std::unexpected(Error{std::string(kPoolTimedOut)});
  }
}

std::size_t Pool::waiting() {
  const std::lock_guard lock(mutex_);
  return waiters_.size();
}

Expected<PooledConnection> Pool::acquire_until_deadline() {
  std::optional<Grant> grant;
  {
    std::unique_lock lock(mutex_);
    if (waiters_.empty()) grant = take_locked();
    if (!grant) {
      Waiter waiter;
      const auto place = waiters_.insert(waiters_.end(), &waiter);
      try {
        deadline::wait_on(waiter.ready, lock, [&] { return waiter.grant.has_value(); });
      } catch (const deadline::Reached&) {
        waiters_.erase(place);
        throw;
      }
      grant = std::move(waiter.grant);
    }
  }

  // From here on this call holds one slot of the maximum: a connection, or the right to open.
  std::unique_ptr<Connection> connection = std::move(grant->connection);
  try {
    if (connection && expired(*connection, std::chrono::steady_clock::now())) connection.reset();
    if (connection && settings_.test_before_acquire && !passes_idle_test(*connection)) {
      connection.reset();
    }
    auto delay = kFirstRetryDelay;
    while (!connection) {
      auto opened = Connection::open(options_, settings_.session_limits);
      if (opened) {
        connection = std::make_unique<Connection>(std::move(*opened));
        connection->count_exchanges_in(exchanges_);
        connection->share_schema_changes(schema_changes_);
        break;
      }
      if (!opened.error().retryable) {
        release_slot();
        return std::unexpected(std::move(opened.error().error));
      }
      deadline::sleep_for(delay);
      delay = std::min(delay * 2, kLongestRetryDelay);
    }
  } catch (...) {
    // The deadline, or anything else (memory, a thread that could not start): the slot goes
    // back either way, or no caller could ever have it again.
    if (connection) {
      discard(std::move(connection));
    } else {
      release_slot();
    }
    throw;
  }
  return PooledConnection(shared_from_this(), std::move(connection));
}

std::optional<PooledConnection> Pool::try_acquire() {
  std::unique_ptr<Connection> connection;
  {
    const std::lock_guard lock(mutex_);
    if (!waiters_.empty()) return std::nullopt;
    if (idle_.empty()) {
      if (opening_spare_ || size_ >= settings_.max_connections) return std::nullopt;
      ++size_;
      opening_spare_ = true;
    } else {
      connection = std::move(idle_.back());
      idle_.pop_back();
    }
  }
  if (!connection) {
    open_spare();
    return std::nullopt;
  }
  if (expired(*connection, std::chrono::steady_clock::now())) {
    discard(std::move(connection));
    return std::nullopt;
  }
  return PooledConnection(shared_from_this(), std::move(connection));
}

std::optional<Pool::Grant> Pool::take_locked() {
  if (!idle_.empty()) {
    Grant grant{std::move(idle_.back())};
    idle_.pop_back();
    return grant;
  }
  if (size_ < settings_.max_connections) {
    ++size_;
    return Grant{};
  }
  return std::nullopt;
}

bool Pool::expired(const Connection& connection, deadline::SteadyTime now) const {
  return now - connection.created_at() >= settings_.max_lifetime ||
         now - connection.last_used() >= settings_.idle_timeout;
}

void Pool::release_slot() {
  const std::lock_guard lock(mutex_);
  if (!waiters_.empty()) {
    Waiter* first = waiters_.front();
    waiters_.pop_front();
    first->grant = Grant{};
    first->ready.notify_one();
    return;
  }
  --size_;
}

void Pool::give_back(std::unique_ptr<Connection> connection) {
  if (!connection->reusable() ||
      std::chrono::steady_clock::now() - connection->created_at() >= settings_.max_lifetime) {
    discard(std::move(connection));
    return;
  }
  connection->mark_used();
  const std::lock_guard lock(mutex_);
  if (!waiters_.empty()) {
    Waiter* first = waiters_.front();
    waiters_.pop_front();
    first->grant = Grant{std::move(connection)};
    first->ready.notify_one();
    return;
  }
  idle_.push_back(std::move(connection));
  idle_changed_ = true;
  maintenance_wake_.notify_one();
}

void Pool::discard(std::unique_ptr<Connection> connection) {
  // A statement abandoned at its deadline may still run on the server, and may still write.
  if (connection->needs_cancel()) {
    settle_in_background(std::move(connection));
  } else {
    connection.reset();  // ends the session, and with it any transaction left open
  }
  release_slot();
}

void Pool::settle_in_background(std::unique_ptr<Connection> connection) noexcept {
  std::optional<std::uint64_t> number;
  try {
    number = abandoned_->abandoned();
    const std::chrono::milliseconds settle_time = settle_time_under(settings_.session_limits);
    // Neither the cancel (a connection of its own to the server) nor the server's answer may
    // hold up the caller, who answers its own caller at its deadline.
    auto settle = [abandoned = abandoned_, number = *number,
                   settle_time](std::unique_ptr<Connection> owned) noexcept {
      try {
        cancel_and_settle(*owned, settle_time);
      } catch (...) {
        // Memory ran out while reading the server's answers: closing the connection is all that
        // is left, and the server's statement limit ends the statement.
      }
      owned.reset();
      abandoned->settled(number);
    };
    std::thread(settle, std::move(connection)).detach();
  } catch (...) {
    // No thread or no memory to be had (this runs inside a pooled connection's destructor, so
    // nothing may leave it): closing the connection is all that is left, and the server's
    // statement limit ends the statement.
    connection.reset();
    if (number) abandoned_->settled(*number);
  }
}

void Pool::cancel_and_give_back(std::unique_ptr<Connection> connection) noexcept {
  std::optional<std::uint64_t> number;
  try {
    // An answer already in costs no cancel: the connection goes back at once.
    {
      const deadline::Scoped no_wait(std::chrono::steady_clock::now());
      const Connection::Settling settled = connection->settle_sent();
      if (settled == Connection::Settling::done) {
        give_back(std::move(connection));
        return;
      }
      if (settled == Connection::Settling::broken) {
        connection.reset();
        release_slot();
        return;
      }
    }
    number = abandoned_->abandoned();
    const std::chrono::milliseconds settle_time = settle_time_under(settings_.session_limits);
    // As settle_in_background(), but the slot stays taken until the connection is back or closed.
    auto settle = [pool = weak_from_this(), abandoned = abandoned_, number = *number,
                   settle_time](std::unique_ptr<Connection> owned) noexcept {
      bool reusable = false;
      try {
        reusable = cancel_and_settle(*owned, settle_time, &Connection::settle_sent);
      } catch (...) {
        // Memory ran out while reading the server's answers: the connection is closed.
      }
      if (const std::shared_ptr<Pool> alive = pool.lock()) {
        try {
          if (reusable) {
            alive->give_back(std::move(owned));
          } else {
            owned.reset();
            alive->release_slot();
          }
        } catch (...) {
          // give_back() found no memory for its idle list: the connection and its slot are lost
          // with it, as memory is.
        }
      }
      owned.reset();
      abandoned->settled(number);
    };
    std::thread(settle, std::move(connection)).detach();
  } catch (...) {
    // No thread or no memory to be had: closed, as settle_in_background() does.
    if (connection) {
      connection.reset();
      release_slot();
    }
    if (number) abandoned_->settled(*number);
  }
}

void Pool::open_spare() noexcept {
  const auto opened = [this](std::unique_ptr<Connection> connection) noexcept {
    {
      const std::lock_guard lock(mutex_);
      opening_spare_ = false;
    }
    try {
      if (connection) {
        give_back(std::move(connection));
        return;
      }
    } catch (...) {
      // No memory for the idle list: the connection goes, and its slot with it.
    }
    release_slot();
  };
  try {
    std::thread([self = shared_from_this(), opened]() noexcept {
      std::unique_ptr<Connection> connection;
      try {
        const deadline::Scoped bounded(std::chrono::steady_clock::now() +
                                       self->settings_.acquire_timeout);
        if (auto made = Connection::open(self->options_, self->settings_.session_limits)) {
          connection = std::make_unique<Connection>(std::move(*made));
          connection->count_exchanges_in(self->exchanges_);
          connection->share_schema_changes(self->schema_changes_);
        }
      } catch (...) {
        // The time-out, or no memory: no spare this time.
      }
      opened(std::move(connection));
    }).detach();
  } catch (...) {
    opened(nullptr);
  }
}

Expected<Connection> Pool::open_unpooled(const SessionLimits& limits) {
  auto opened = Connection::open(options_, limits);
  if (!opened) return std::unexpected(std::move(opened.error().error));
  return std::move(*opened);
}

void Pool::maintain() {
  std::unique_lock lock(mutex_);
  for (;;) {
    idle_changed_ = false;
    const deadline::SteadyTime now = std::chrono::steady_clock::now();
    std::vector<std::unique_ptr<Connection>> closing;
    std::optional<deadline::SteadyTime> next_check;
    for (auto it = idle_.begin(); it != idle_.end();) {
      if (expired(**it, now)) {
        closing.push_back(std::move(*it));
        it = idle_.erase(it);
        continue;
      }
      const deadline::SteadyTime due = std::min((*it)->created_at() + settings_.max_lifetime,
                                                (*it)->last_used() + settings_.idle_timeout);
      next_check = earlier(next_check, due);
      ++it;
    }
    if (!closing.empty()) {
      lock.unlock();
      for (auto& connection : closing) {
        connection.reset();
        release_slot();
      }
      lock.lock();
      continue;
    }

    if (stopping_) break;
    const auto work = [&] { return stopping_ || idle_changed_; };
    if (next_check) {
      maintenance_wake_.wait_until(lock, *next_check, work);
    } else {
      maintenance_wake_.wait(lock, work);
    }
  }
  idle_.clear();
}

}  // namespace pg
