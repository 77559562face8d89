#pragma once
// The per-thread deadline of a tool call. A tool call fixes its deadline once
// (deadline::Scoped); every wait of the call (see deadline/waits.hpp) gives up by throwing
// deadline::Reached when the deadline comes. Work that never waits is never interrupted.

#include <chrono>
#include <exception>
#include <optional>

namespace deadline {

using SteadyTime = std::chrono::steady_clock::time_point;

// The one exception of the design: thrown by a wait that reaches the call's deadline; caught
// for good only by the tool-call timeout wrapper (a step that must clean up on the way out
// catches it and throws it on).
struct Reached : std::exception {
  const char* what() const noexcept override;
};

// Sets the calling thread's deadline for the scope (std::nullopt: none); restores the previous one.
class Scoped {
 public:
  explicit Scoped(std::optional<SteadyTime> deadline);
  ~Scoped();
  Scoped(const Scoped&) = delete;
  Scoped& operator=(const Scoped&) = delete;

 private:
  std::optional<SteadyTime> previous_;
};

// The calling thread's deadline, if any.
std::optional<SteadyTime> current();

}  // namespace deadline
