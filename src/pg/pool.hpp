#pragma once
// The connection pool shared by the PostgreSQL repositories. Connections are opened on demand
// up to a maximum, checked before they are handed out (a check bounded in time of its own),
// closed after an idle time or a lifetime, and given to waiters in the order in which they
// asked. A connection whose statement was abandoned at a deadline, or that is left inside a
// transaction, never goes back into the pool; one whose statement sent without waiting
// (PooledConnection::send) is given up on goes back once the server has ended it. One left
// mid-statement is handed to a thread of its own, so that its caller goes on at once: the thread
// asks the server to cancel the statement, reads what the server still owes for it and then closes
// the connection; until then the statement counts as abandoned (abandoned_statements()). Its slot
// is free at once.
//
// Thread-safe: any thread may acquire; a PooledConnection is used by one thread at a time.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "pg/abandoned_statements.hpp"
#include "pg/connect_options.hpp"
#include "pg/connection.hpp"
#include "pg/error.hpp"
#include "pg/param.hpp"
#include "pg/result.hpp"

namespace pg {

struct PoolSettings {
  std::size_t max_connections = 50;
  std::chrono::milliseconds acquire_timeout{30'000};
  std::chrono::milliseconds idle_timeout{600'000};
  std::chrono::milliseconds max_lifetime{1'800'000};
  bool test_before_acquire = true;
  // The application_name of the sessions, unless the URL (or PGAPPNAME) names one.
  std::string application_name;
  SessionLimits session_limits;
};

class Pool;

// A connection taken from the pool; goes back (or is discarded) when destroyed.
class PooledConnection {
 public:
  PooledConnection(std::shared_ptr<Pool> pool, std::unique_ptr<Connection> connection);
  PooledConnection(PooledConnection&&) noexcept = default;
  PooledConnection& operator=(PooledConnection&&) noexcept = delete;
  ~PooledConnection();

  // Runs one statement (see Connection::execute); throws deadline::Reached at the deadline.
  [[nodiscard]] Expected<Result> execute(std::string_view sql, std::span<const Param> params);
  [[nodiscard]] Expected<Result> execute(std::string_view sql,
                                         std::initializer_list<Param> params = {}) {
    return execute(sql, std::span<const Param>(params.begin(), params.size()));
  }

  // See Connection::refused_as_stale.
  bool refused_as_stale() const { return connection_->refused_as_stale(); }

  // A statement sent without waiting for its answer (see Connection::send and collect), for a
  // caller that waits on several connections at once. One whose answer is still awaited when the
  // connection goes back is cancelled: see Pool.
  [[nodiscard]] Expected<void> send(std::string_view sql, std::span<const Param> params);
  int socket() const;
  [[nodiscard]] std::optional<Expected<Result>> collect();
  bool prepared(std::string_view sql, std::span<const Param> params) const {
    return connection_->prepared(sql, params);
  }

 private:
  std::shared_ptr<Pool> pool_;
  std::unique_ptr<Connection> connection_;
};

class Pool : public std::enable_shared_from_this<Pool> {
 public:
  // Parses the URL (libpq's rules); opens nothing yet.
  [[nodiscard]] static Expected<std::shared_ptr<Pool>> create(std::string_view url,
                                                              PoolSettings settings);

  // Hands out an idle connection (checked first; one that fails the check is closed and a new
  // one opened in its place) or opens a new one below the maximum; otherwise waits for one in
  // arrival order. Fails with "pool timed out while waiting for an
  // open connection" after the acquire time-out, or at once when the server refuses a new
  // connection. Throws deadline::Reached when the calling thread's deadline comes first.
  [[nodiscard]] Expected<PooledConnection> acquire();

  // An idle connection at once, or none: never waits, and takes none that a caller waits for.
  // Where none is idle and the pool is below its maximum, a spare is opened on a thread of its
  // own (one at a time), which goes to the idle connections for a later call. Not tested
  // first: a caller takes it only for a statement it can do without (a second read of a
  // search), so a connection that fails costs nothing but itself.
  [[nodiscard]] std::optional<PooledConnection> try_acquire();

  // The number of callers waiting in acquire() now.
  std::size_t waiting();

  // The statements abandoned at their deadlines on the pool's connections, until each is over.
  AbandonedStatements& abandoned_statements() { return *abandoned_; }

  // A new connection with the pool's options, outside the pool and its maximum, set up with
  // `limits`. Throws deadline::Reached at the calling thread's deadline.
  [[nodiscard]] Expected<Connection> open_unpooled(const SessionLimits& limits);

  // Exchanges with the server so far over all of the pool's connections (each a round trip:
  // opening a session, testing an idle connection, running a statement).
  std::uint64_t exchanges() const { return exchanges_->load(std::memory_order_relaxed); }

  ~Pool();
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  struct Key {
   private:
    friend class Pool;
    Key() = default;
  };
  Pool(Key, ConnectOptions options, PoolSettings settings);

 private:
  friend class PooledConnection;

  // What a waiter is given: a connection, or (when null) the right to open one.
  struct Grant {
    std::unique_ptr<Connection> connection;
  };
  struct Waiter {
    // Of the _any kind, which a call cut off before its deadline wakes from.
    std::condition_variable_any ready;
    std::optional<Grant> grant;
  };

  [[nodiscard]] Expected<PooledConnection> acquire_until_deadline();
  std::optional<Grant> take_locked();
  bool expired(const Connection& connection, deadline::SteadyTime now) const;
  // Gives an opening right to the first waiter, or frees it.
  void release_slot();
  void give_back(std::unique_ptr<Connection> connection);
  void discard(std::unique_ptr<Connection> connection);
  // Cancels and settles an abandoned statement, then closes its connection, on a thread of its own.
  // Never throws: it runs inside a pooled connection's destructor.
  void settle_in_background(std::unique_ptr<Connection> connection) noexcept;
  // A connection whose statement sent is no longer awaited (a search's read that another read
  // beat): cancelled, its answer read, on a thread of its own unless the answer is already in,
  // then back to the pool with its prepared statements, or closed where that fails. Its slot
  // stays taken until then, and its statement counts as abandoned. Never throws.
  void cancel_and_give_back(std::unique_ptr<Connection> connection) noexcept;
  // Opens a connection for the slot try_acquire() took, on a thread of its own, and puts it with
  // the idle ones (the slot goes back where it fails). Never throws.
  void open_spare() noexcept;
  void maintain();

  const ConnectOptions options_;
  const PoolSettings settings_;
  const std::shared_ptr<std::atomic<std::uint64_t>> exchanges_ =
      std::make_shared<std::atomic<std::uint64_t>>(0);
  // Stale statements seen by any connection: after a schema change, the first connection to
  // meet it makes every other one prepare its statements again.
  const std::shared_ptr<std::atomic<std::uint64_t>> schema_changes_ =
      std::make_shared<std::atomic<std::uint64_t>>(0);
  // Shared with the threads that settle abandoned connections, which may outlive the pool.
  const std::shared_ptr<AbandonedStatements> abandoned_ = std::make_shared<AbandonedStatements>();

  std::mutex mutex_;
  // Guarded by mutex_:
  std::size_t size_ = 0;  // connections counted against the maximum: idle, out, opening, closing
  std::vector<std::unique_ptr<Connection>> idle_;  // most recently used last
  std::list<Waiter*> waiters_;                     // arrival order
  bool stopping_ = false;
  bool idle_changed_ = false;   // the maintenance thread must look at the idle list again
  bool opening_spare_ = false;  // open_spare() is under way
  std::condition_variable maintenance_wake_;

  std::thread maintenance_;
};

}  // namespace pg
