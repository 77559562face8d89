#pragma once
// Statements abandoned at a deadline, counted until the server is done with each: answered,
// cancelled or gone with its connection. A caller that must not act before such a statement is
// over (it might still commit) takes a mark and waits until everything abandoned before the
// mark has settled.
//
// Thread-safe.

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <set>

namespace pg {

class AbandonedStatements {
 public:
  // How many statements have been abandoned so far; a mark to wait on.
  std::uint64_t mark();

  // Counts one more abandoned statement; its number, for settled().
  std::uint64_t abandoned();
  // The statement of that number is over.
  void settled(std::uint64_t number);

  // Whether every statement abandoned up to `mark` is over.
  bool settled_up_to(std::uint64_t mark);
  // Waits until it is, under the calling thread's deadline (deadline::Reached at it).
  void wait_until_settled(std::uint64_t mark);

 private:
  bool settled_up_to_locked(std::uint64_t mark) const;

  std::mutex mutex_;
  std::condition_variable changed_;
  // Guarded by mutex_:
  std::uint64_t count_ = 0;
  std::set<std::uint64_t> unsettled_;
};

}  // namespace pg
