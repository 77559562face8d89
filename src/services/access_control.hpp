#pragma once
// Access control: whether the caller's claims allow an action on a resource. Three tests run
// in a fixed order (scope, role, ownership) and the first that fails decides. Admin passes
// the role and ownership tests, never the scope test. Pure functions; no lock.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "services/claims.hpp"
#include "services/errors.hpp"

namespace services {

// The action at position i requires the scope at position i of Scope.
enum class AuthzOperation : std::uint8_t {
  CreateListing,
  GetListing,
  SearchListings,
  OpenNegotiation,
  GetNegotiationStatus,
  SubmitOffer,
  RequestContactReveal,
  ApproveContactReveal,
};

// "CreateListing", ...
std::string_view debug_name(AuthzOperation operation);

Scope required_scope(AuthzOperation operation);

namespace allowed_roles_rows {
inline constexpr std::array kSellerListingWriters = {Role::SellerListingWriter, Role::Admin};
inline constexpr std::array kEveryRole = {
    Role::SellerListingWriter, Role::SellerNegotiator, Role::SellerContactRevealApprover,
    Role::BuyerSearcher,       Role::BuyerNegotiator,  Role::Admin,
    Role::SupportReviewer};
inline constexpr std::array kBuyerNegotiators = {Role::BuyerNegotiator, Role::Admin};
inline constexpr std::array kNegotiationReaders = {
    Role::SellerNegotiator, Role::SellerContactRevealApprover, Role::BuyerNegotiator, Role::Admin,
    Role::SupportReviewer};
inline constexpr std::array kNegotiators = {Role::SellerNegotiator, Role::BuyerNegotiator,
                                            Role::Admin};
inline constexpr std::array kRevealApprovers = {Role::SellerContactRevealApprover, Role::Admin};
}  // namespace allowed_roles_rows

// ALLOWED_ROLES: the roles that may perform each action, indexed by AuthzOperation.
inline constexpr std::array<std::span<const Role>, 8> kAllowedRoles = {
    allowed_roles_rows::kSellerListingWriters,  // CreateListing
    allowed_roles_rows::kEveryRole,             // GetListing
    allowed_roles_rows::kEveryRole,             // SearchListings
    allowed_roles_rows::kBuyerNegotiators,      // OpenNegotiation
    allowed_roles_rows::kNegotiationReaders,    // GetNegotiationStatus
    allowed_roles_rows::kNegotiators,           // SubmitOffer
    allowed_roles_rows::kNegotiators,           // RequestContactReveal
    allowed_roles_rows::kRevealApprovers,       // ApproveContactReveal
};

// What an action touches, for the ownership test.
class AuthzResource {
 public:
  struct NoOwnership {};
  struct SellerAccount {
    std::string seller_account_id;
  };
  struct BuyerAgent {
    std::string buyer_agent_id;
  };
  // The two sides of a negotiation; owning either side suffices.
  struct NegotiationParticipants {
    std::string seller_account_id;
    std::string buyer_agent_id;
  };
  using Variant = std::variant<NoOwnership, SellerAccount, BuyerAgent, NegotiationParticipants>;

  AuthzResource(NoOwnership resource) : resource_(resource) {}
  AuthzResource(SellerAccount resource) : resource_(std::move(resource)) {}
  AuthzResource(BuyerAgent resource) : resource_(std::move(resource)) {}
  AuthzResource(NegotiationParticipants resource) : resource_(std::move(resource)) {}

  const Variant& variant() const { return resource_; }

 private:
  Variant resource_;
};

// Nothing on success, else the first failing test's refusal.
[[nodiscard]] AuthzResult authorize(const Claims& claims, AuthzOperation operation,
                                    AuthzResource resource);

// authorize(RequestContactReveal) on the negotiation's two sides.
[[nodiscard]] AuthzResult authorize_reveal_request(const Claims& claims,
                                                   std::string_view seller_account_id,
                                                   std::string_view buyer_agent_id);

// authorize(ApproveContactReveal) on the listing's seller account.
[[nodiscard]] AuthzResult authorize_reveal_approval(const Claims& claims,
                                                    std::string_view seller_account_id);

// The debug name of the caller's first role ("BuyerNegotiator"), or "Unknown" without roles.
// Negotiation history entries record it as the actor's role.
std::string actor_label(const Claims& claims);

}  // namespace services
