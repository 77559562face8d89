#pragma once
// The raw lines of a client of a newer protocol revision: it probes with server/discover, and on
// "method not found" falls back to the initialize handshake and works as any client.

#include <string>

#include "e2e/support/sidecar_process.hpp"

namespace e2e {

// Runs that session on a sidecar started with `environment` (whose claims must allow
// create_listing for seller account `owner`), checking every answer, and that the sidecar exits
// with status 0 at the end of input.
void expect_discover_first_session(const Environment& environment, const std::string& owner);

}  // namespace e2e
