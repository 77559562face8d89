#pragma once
// The caller's claims, fixed once at start from the environment. Sources, first match wins:
//   1. MARKETPLACE_API_KEY (set and not empty): verified against the hexadecimal SHA-256 digest
//      in MARKETPLACE_MCP_AGENT_KEY_SHA256, then the built-in agent claims;
//   2. MARKETPLACE_MCP_CLAIMS_JSON (set, even empty): the claims as JSON;
//   3. MARKETPLACE_MCP_ALLOW_DEV_CLAIMS exactly "1", "on", "yes", "true" or "TRUE": the
//      built-in development claims.
// Otherwise start-up fails. The agent key is never written anywhere nor kept.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "mcp/startup_error.hpp"
#include "services/claims.hpp"

namespace mcp {

// Reads the three claim variables once each; writes at most one notice line to standard error.
[[nodiscard]] std::expected<services::Claims, StartupError> load_claims();

services::Claims agent_claims();
services::Claims dev_claims();

// Whether the SHA-256 digest of `key` equals `digest_hex` (64 hexadecimal digits, either
// case), compared in constant time. An absent or malformed digest verifies nothing. The
// messages never contain the key.
[[nodiscard]] std::expected<void, StartupError> verify_agent_key(
    std::string_view key, const std::optional<std::string>& digest_hex);

}  // namespace mcp
