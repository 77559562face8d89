#include "pg/support/planted_failure.hpp"

#include <libpq-fe.h>

#include <atomic>
#include <mutex>
#include <utility>

namespace pg_test {
namespace {

thread_local std::exception_ptr planted;

std::mutex planted_for_any_lock;
std::exception_ptr planted_for_any;  // guarded by planted_for_any_lock
std::atomic<bool> planted_for_any_waits{false};

// The failure planted for any thread, taken by the calling one; none when there is none.
std::exception_ptr take_planted_for_any() {
  if (!planted_for_any_waits.load(std::memory_order_acquire)) return nullptr;
  const std::lock_guard lock(planted_for_any_lock);
  planted_for_any_waits.store(false, std::memory_order_release);
  return std::exchange(planted_for_any, nullptr);
}

}  // namespace

void plant_failure(std::exception_ptr failure) { planted = std::move(failure); }

void plant_failure_in_any_thread(std::exception_ptr failure) {
  const std::lock_guard lock(planted_for_any_lock);
  planted_for_any = std::move(failure);
  planted_for_any_waits.store(true, std::memory_order_release);
}

bool planted_failure_taken() { return !planted_for_any_waits.load(std::memory_order_acquire); }

}  // namespace pg_test

// The linker sends the database layer's calls of PQflush here (--wrap=PQflush).
extern "C" {
int __real_PQflush(PGconn* connection);

int __wrap_PQflush(PGconn* connection) {
  if (pg_test::planted) std::rethrow_exception(std::exchange(pg_test::planted, nullptr));
  if (auto failure = pg_test::take_planted_for_any()) std::rethrow_exception(failure);
  return __real_PQflush(connection);
}
}
