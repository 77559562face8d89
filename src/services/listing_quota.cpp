/*
 * Compares a trust level's text with three known levels and falls back to 5.
 */
#include "services/listing_quota.hpp"

namespace services {

std::int32_t default_listing_quota(std::string_view trust_level) {
  if (trust_level == "trusted") return 100;
  if (trust_level == "verified") return 20;
  if (trust_level == "restricted") return 0;
  return 5;
}

}  // namespace services
