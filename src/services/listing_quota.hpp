#pragma once
// How many listings a seller may hold by default, by the trust level of the seller account.

#include <cstdint>
#include <string_view>

namespace services {

// "trusted" 100, "verified" 20, "restricted" 0, any other text 5; exact, case-sensitive.
std::int32_t default_listing_quota(std::string_view trust_level);

}  // namespace services
