/*
 * Keeps one deadline per thread. Scopes nest by saving the outer deadline and restoring it on
 * exit, so they must end in reverse order on the thread that made them.
 */
#include "deadline/deadline.hpp"

namespace deadline {
namespace {

thread_local std::optional<SteadyTime> thread_deadline;

}  // namespace

const char* Reached::what() const noexcept { return "deadline reached"; }

Scoped::Scoped(std::optional<SteadyTime> deadline) : previous_(thread_deadline) {
  // Replaces the outer deadline even when the new one is later or none.
  thread_deadline = deadline;
}

Scoped::~Scoped() { thread_deadline = previous_; }

std::optional<SteadyTime> current() { return thread_deadline; }

}  // namespace deadline
