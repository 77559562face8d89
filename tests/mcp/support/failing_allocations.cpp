#include "mcp/support/failing_allocations.hpp"

#include <cstddef>
#include <new>

namespace mcp_test {
namespace {

thread_local bool allocations_fail = false;

}  // namespace

FailingAllocations::FailingAllocations() : previous_(allocations_fail) { allocations_fail = true; }

FailingAllocations::~FailingAllocations() { allocations_fail = previous_; }

}  // namespace mcp_test

// The linker sends the calls of operator new(std::size_t) here (--wrap=_Znwm).
extern "C" {
void* __real__Znwm(std::size_t size);

void* __wrap__Znwm(std::size_t size) {
  if (mcp_test::allocations_fail) throw std::bad_alloc();
  return __real__Znwm(size);
}
}
