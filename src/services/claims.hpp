#pragma once
// The caller's identity: subject, roles, scopes and the accounts it acts for. Fixed once at
// start and read by every call without a lock.
//
// Roles and scopes enter only as their JSON texts ("buyer_negotiator", "listing:create");
// wherever the system writes one itself it writes the debug name (`BuyerNegotiator`).

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "json/enumeration.hpp"
#include "json/record.hpp"

namespace services {

enum class Role : std::uint8_t {
  SellerListingWriter,
  SellerNegotiator,
  SellerContactRevealApprover,
  BuyerSearcher,
  BuyerNegotiator,
  Admin,
  SupportReviewer,
};

// The scope at position i is the one that the action at position i of AuthzOperation requires;
// the three internal scopes are accepted and required by nothing.
enum class Scope : std::uint8_t {
  ListingCreate,
  ListingRead,
  ListingSearch,
  NegotiationCreate,
  NegotiationRead,
  NegotiationOfferSubmit,
  NegotiationRevealRequest,
  RevealApprove,
  InternalListingArchive,
  InternalSellerTrustLevel,
  InternalSellerQuotaOverride,
};

// "SellerListingWriter", ...
std::string_view debug_name(Role role);
// "NegotiationOfferSubmit", ...
std::string_view debug_name(Scope scope);

struct Claims {
  std::string sub{};
  std::vector<Role> roles{};    // in the order given, repeats kept
  std::vector<Scope> scopes{};  // in the order given, repeats kept
  std::optional<std::string> seller_account_id{};
  std::optional<std::string> buyer_agent_id{};
  std::optional<std::string> hardware_id{};  // carried, never read
  std::optional<std::int64_t> exp{};         // carried, never read: there is no expiry test

  friend bool operator==(const Claims&, const Claims&) = default;
};

}  // namespace services

namespace json {

template <>
struct EnumTraits<services::Role> {
  static constexpr std::string_view name = "Role";
  static constexpr std::array<std::string_view, 7> texts = {
      "seller_listing_writer", "seller_negotiator", "seller_contact_reveal_approver",
      "buyer_searcher",        "buyer_negotiator",  "admin",
      "support_reviewer"};
};

template <>
struct EnumTraits<services::Scope> {
  static constexpr std::string_view name = "Scope";
  static constexpr std::array<std::string_view, 11> texts = {"listing:create",
                                                             "listing:read",
                                                             "listing:search",
                                                             "negotiation:create",
                                                             "negotiation:read",
                                                             "negotiation:offer:submit",
                                                             "negotiation:reveal:request",
                                                             "reveal:approve",
                                                             "internal:listing:archive",
                                                             "internal:seller:trust-level",
                                                             "internal:seller:quota-override"};
};

// Only `sub` is required; absent lists are empty and absent or null options are absent.
template <>
struct Record<services::Claims> {
  using Claims = services::Claims;
  static constexpr std::string_view name = "Claims";
  static constexpr auto members =
      std::tuple{required("sub", &Claims::sub),
                 with_default("roles", &Claims::roles),
                 with_default("scopes", &Claims::scopes),
                 optional("seller_account_id", &Claims::seller_account_id),
                 optional("buyer_agent_id", &Claims::buyer_agent_id),
                 optional("hardware_id", &Claims::hardware_id),
                 optional("exp", &Claims::exp)};
};

}  // namespace json
