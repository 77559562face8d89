/*
 * Keeps one failure per thread; planting again replaces it.
 */
#include "pg/planted_failure.hpp"

#include <utility>

namespace pg {
namespace {

thread_local std::exception_ptr planted;

}  // namespace

void plant_failure(std::exception_ptr failure) { planted = std::move(failure); }

void throw_planted_failure() {
  // Emptied before the throw, so the next exchange goes through.
  if (planted) std::rethrow_exception(std::exchange(planted, nullptr));
}

}  // namespace pg
