/*
 * Renders the inputs that carry an idempotency key through their Record descriptions, so
 * reordering or renaming members there changes the fingerprints of identical requests.
 */
#include "mcp/tool_inputs.hpp"

namespace mcp {

std::string fingerprint_text(const SubmitOfferInput& input) { return json::to_compact_text(input); }

std::string fingerprint_text(const RequestContactRevealInput& input) {
  return json::to_compact_text(input);
}

std::string fingerprint_text(const AcceptNegotiationInput& input) {
  return json::to_compact_text(input);
}

std::string fingerprint_text(const RejectNegotiationInput& input) {
  return json::to_compact_text(input);
}

}  // namespace mcp
