#include "pg/abandoned_statements.hpp"

#include "deadline/waits.hpp"

namespace pg {

std::uint64_t AbandonedStatements::mark() {
  const std::lock_guard lock(mutex_);
  return count_;
}

std::uint64_t AbandonedStatements::abandoned() {
  const std::lock_guard lock(mutex_);
  unsettled_.insert(++count_);
  return count_;
}

void AbandonedStatements::settled(std::uint64_t number) {
  {
    const std::lock_guard lock(mutex_);
    unsettled_.erase(number);
  }
  changed_.notify_all();
}

bool AbandonedStatements::settled_up_to(std::uint64_t mark) {
  const std::lock_guard lock(mutex_);
  return settled_up_to_locked(mark);
}

void AbandonedStatements::wait_until_settled(std::uint64_t mark) {
  std::unique_lock lock(mutex_);
  deadline::wait_on(changed_, lock, [&] { return settled_up_to_locked(mark); });
}

bool AbandonedStatements::settled_up_to_locked(std::uint64_t mark) const {
  return unsettled_.empty() || *unsettled_.begin() > mark;
}

}  // namespace pg
