#pragma once
// Makes the allocations of one thread fail, as they do when memory runs out. The test binary's
// calls of operator new go through a wrapper that the linker puts in their way
// (--wrap=_Znwm, see CMakeLists.txt); the product has no such hook.

namespace mcp_test {

// While it lives, every operator new of the thread that made it throws std::bad_alloc.
class FailingAllocations {
 public:
  FailingAllocations();
  ~FailingAllocations();
  FailingAllocations(const FailingAllocations&) = delete;
  FailingAllocations& operator=(const FailingAllocations&) = delete;

 private:
  bool previous_;
};

}  // namespace mcp_test
