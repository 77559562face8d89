#pragma once
// A failure of start-up: its text goes to standard error and the process exits with status 1.

#include <string>

namespace mcp {

struct [[nodiscard]] StartupError {
  std::string message;
};

}  // namespace mcp
