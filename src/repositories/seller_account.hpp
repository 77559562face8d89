#pragma once
// What the marketplace knows of one seller: the owner whose listings it covers, trust level,
// quota override, listing counter, status and verification. A plain value with no JSON form;
// the three times are texts exactly as the store holds them.

#include <cstdint>
#include <optional>
#include <string>

namespace repositories {

struct SellerAccount {
  std::string seller_account_id;
  std::string owner_id;
  std::optional<std::string> display_name;
  // Free text to the store; the quota rules give "trusted", "verified", "restricted", "new"
  // and "" their meaning.
  std::string trust_level;
  std::optional<double> seller_rating;
  // Replaces the trust level's default listing quota when present.
  std::optional<std::int32_t> quota_override;
  std::int32_t listings_created = 0;
  std::string status;
  std::optional<std::string> hardware_fingerprint;
  std::optional<std::string> verified_at;
  std::string created_at;
  std::string updated_at;

  friend bool operator==(const SellerAccount&, const SellerAccount&) = default;
};

}  // namespace repositories
