#pragma once
// The UTC clock as the system exchanges time: RFC 3339 with whole seconds and "Z".

#include <chrono>
#include <string>

namespace services {

// The current UTC time, e.g. "2026-03-01T10:00:00Z"; fractions of a second are dropped.
std::string utc_now_rfc3339();

// The same text for a given instant.
std::string format_rfc3339(std::chrono::system_clock::time_point instant);

}  // namespace services
