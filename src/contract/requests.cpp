/*
 * Makes fingerprints and JSON strings; both fingerprints use the same compact writer, so their
 * form cannot drift apart.
 */
#include "contract/requests.hpp"

namespace contract {

std::string fingerprint_text(const CreateListingRequest& request) {
  return json::to_compact_text(request);
}

std::string fingerprint_text(const OpenNegotiationRequest& request) {
  return json::to_compact_text(request);
}

json::Value value_from_str(std::string_view text) { return json::Value(std::string(text)); }

}  // namespace contract
