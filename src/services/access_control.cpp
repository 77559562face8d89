/*
 * Turns claims, an operation and a resource into an empty success or a single AuthzError. The
 * operation's number is the common key: it selects the scope, the row of allowed roles and the
 * printed name, so those lists must keep one order. The two reveal functions only pack ids into a
 * resource and go through authorize, and nothing is remembered between calls.
 */
#include "services/access_control.hpp"

#include <algorithm>
#include <cstddef>
#include <optional>

namespace services {
namespace {

bool holds(const std::vector<Role>& roles, Role role) {
  return std::find(roles.begin(), roles.end(), role) != roles.end();
}

// An absent claim matches nothing, not even an empty id.
bool same_id(const std::optional<std::string>& claim, const std::string& id) {
  return claim.has_value() && *claim == id;
}

// The refusal message of the ownership test, or none when the caller owns the resource.
std::optional<std::string_view> ownership_refusal(const Claims& claims,
                                                  const AuthzResource::Variant& resource) {
  // One overload for each alternative of the variant: a new kind of resource does not compile
  // until its ownership rule is added here.
  struct Visitor {
    const Claims& claims;
    std::optional<std::string_view> operator()(const AuthzResource::NoOwnership&) const {
      return std::nullopt;
    }
    std::optional<std::string_view> operator()(const AuthzResource::SellerAccount& r) const {
      if (same_id(claims.seller_account_id, r.seller_account_id)) return std::nullopt;
      return "caller does not own the seller account";
    }
    std::optional<std::string_view> operator()(const AuthzResource::BuyerAgent& r) const {
      if (same_id(claims.buyer_agent_id, r.buyer_agent_id)) return std::nullopt;
      return "caller does not own the buyer agent context";
    }
    std::optional<std::string_view> operator()(
        const AuthzResource::NegotiationParticipants& r) const {
      // Each claim is compared with its own side only, so a seller claim equal to the buyer's id
      // grants nothing.
      if (same_id(claims.seller_account_id, r.seller_account_id) ||
          same_id(claims.buyer_agent_id, r.buyer_agent_id)) {
        return std::nullopt;
      }
      return "caller is not an authorized negotiation participant";
    }
  };
  return std::visit(Visitor{claims}, resource);
}

}  // namespace

// The operation indexes the names unchecked, so a new operation needs its name at the same
// position.
std::string_view debug_name(AuthzOperation operation) {
  static constexpr std::array<std::string_view, 8> kNames = {
      "CreateListing",        "GetListing",  "SearchListings",       "OpenNegotiation",
      "GetNegotiationStatus", "SubmitOffer", "RequestContactReveal", "ApproveContactReveal"};
  return kNames[static_cast<std::size_t>(operation)];
}

// The number carries over as it is: ApproveContactReveal, 7, requires the scope numbered 7.
Scope required_scope(AuthzOperation operation) { return static_cast<Scope>(operation); }

AuthzResult authorize(const Claims& claims, AuthzOperation operation, AuthzResource resource) {
  const Scope scope = required_scope(operation);
  // Stands before the admin test, so that an admin without the scope is refused too.
  if (std::find(claims.scopes.begin(), claims.scopes.end(), scope) == claims.scopes.end()) {
    return std::unexpected(AuthzError{AuthzErrorKind::MissingScope,
                                      "missing required scope: " + std::string(debug_name(scope))});
  }

  const bool admin = holds(claims.roles, Role::Admin);
  if (!admin) {
    // One role in common with the operation's row is enough; the order of the caller's roles has
    // no effect.
    const auto allowed = kAllowedRoles[static_cast<std::size_t>(operation)];
    const bool allowed_role = std::any_of(allowed.begin(), allowed.end(),
                                          [&](Role role) { return holds(claims.roles, role); });
    if (!allowed_role) {
      return std::unexpected(
          AuthzError{AuthzErrorKind::MissingRole,
                     "missing required role for " + std::string(debug_name(operation))});
    }
  }

  // The ownership test runs for an admin as well, but its refusal is then dropped.
  if (const auto refusal = ownership_refusal(claims, resource.variant()); refusal && !admin) {
    return std::unexpected(AuthzError{AuthzErrorKind::OwnershipMismatch, std::string(*refusal)});
  }
  return {};
}

AuthzResult authorize_reveal_request(const Claims& claims, std::string_view seller_account_id,
                                     std::string_view buyer_agent_id) {
  return authorize(
      claims, AuthzOperation::RequestContactReveal,
      AuthzResource::NegotiationParticipants{.seller_account_id = std::string(seller_account_id),
                                             .buyer_agent_id = std::string(buyer_agent_id)});
}

AuthzResult authorize_reveal_approval(const Claims& claims, std::string_view seller_account_id) {
  return authorize(
      claims, AuthzOperation::ApproveContactReveal,
      AuthzResource::SellerAccount{.seller_account_id = std::string(seller_account_id)});
}

// Here the order of the roles counts: with BuyerNegotiator before Admin the label is
// "BuyerNegotiator".
std::string actor_label(const Claims& claims) {
  if (claims.roles.empty()) return "Unknown";
  return std::string(debug_name(claims.roles.front()));
}

}  // namespace services
