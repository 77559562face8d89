/*
 * Tests authorize by comparing its answers with an expected scope and role table, then pins the
 * order of its checks and its ownership rules. Each test builds Claims through claims_with, pairs
 * them with a resource, and calls authorize or one of the reveal functions. Refusals are compared
 * by kind or by exact message, so rewording a message in the code fails here. owned_resource and
 * the default claims agree on the ids "s1" and "b1", which keeps ownership out of the way while
 * scopes and roles are tested. The tests share only constants, so they can run in any order.
 */
#include "services/access_control.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace services {
namespace {

// C++ cannot list the enumerators of an enum, so the operations are listed by hand. A new one is
// covered only once it is added here and, with its scope and roles, in kRequirements.
constexpr AuthzOperation kOperations[] = {
    AuthzOperation::CreateListing,        AuthzOperation::GetListing,
    AuthzOperation::SearchListings,       AuthzOperation::OpenNegotiation,
    AuthzOperation::GetNegotiationStatus, AuthzOperation::SubmitOffer,
    AuthzOperation::RequestContactReveal, AuthzOperation::ApproveContactReveal,
};

// Each of these is tried alone against each requirement. Admin is in the list although no
// requirement names it; the test gives it a branch of its own.
constexpr Role kRoles[] = {
    Role::SellerListingWriter, Role::SellerNegotiator, Role::SellerContactRevealApprover,
    Role::BuyerSearcher,       Role::BuyerNegotiator,  Role::Admin,
    Role::SupportReviewer};

// Holds the three internal scopes too, which no requirement below asks for. The scope test thus
// also shows that they cannot stand in for the scope an action needs.
const std::vector<Scope> kEveryScope = {Scope::ListingCreate,
                                        Scope::ListingRead,
                                        Scope::ListingSearch,
                                        Scope::NegotiationCreate,
                                        Scope::NegotiationRead,
                                        Scope::NegotiationOfferSubmit,
                                        Scope::NegotiationRevealRequest,
                                        Scope::RevealApprove,
                                        Scope::InternalListingArchive,
                                        Scope::InternalSellerTrustLevel,
                                        Scope::InternalSellerQuotaOverride};

// The scope and the non-admin roles each action needs, written out independently of the
// table in the code.
struct Requirement {
  AuthzOperation operation;
  Scope scope;
  // Spelled out as text and not taken from debug_name, so the expected refusal does not rest on
  // the naming code under test.
  std::string_view scope_name;
  // Admin is left out because it passes the role check for each action; the test adds it.
  std::vector<Role> roles;
};
// One row for each entry of kOperations. For example, SubmitOffer must pass for SellerNegotiator,
// BuyerNegotiator and Admin, and must be refused for the other four roles in kRoles.
const Requirement kRequirements[] = {
    {AuthzOperation::CreateListing,
     Scope::ListingCreate,
     "ListingCreate",
     {Role::SellerListingWriter}},
    {AuthzOperation::GetListing,
     Scope::ListingRead,
     "ListingRead",
     {Role::SellerListingWriter, Role::SellerNegotiator, Role::SellerContactRevealApprover,
      Role::BuyerSearcher, Role::BuyerNegotiator, Role::SupportReviewer}},
    {AuthzOperation::SearchListings,
     Scope::ListingSearch,
     "ListingSearch",
     {Role::SellerListingWriter, Role::SellerNegotiator, Role::SellerContactRevealApprover,
      Role::BuyerSearcher, Role::BuyerNegotiator, Role::SupportReviewer}},
    {AuthzOperation::OpenNegotiation,
     Scope::NegotiationCreate,
     "NegotiationCreate",
     {Role::BuyerNegotiator}},
    {AuthzOperation::GetNegotiationStatus,
     Scope::NegotiationRead,
     "NegotiationRead",
     {Role::SellerNegotiator, Role::SellerContactRevealApprover, Role::BuyerNegotiator,
      Role::SupportReviewer}},
    {AuthzOperation::SubmitOffer,
     Scope::NegotiationOfferSubmit,
     "NegotiationOfferSubmit",
     {Role::SellerNegotiator, Role::BuyerNegotiator}},
    {AuthzOperation::RequestContactReveal,
     Scope::NegotiationRevealRequest,
     "NegotiationRevealRequest",
     {Role::SellerNegotiator, Role::BuyerNegotiator}},
    {AuthzOperation::ApproveContactReveal,
     Scope::RevealApprove,
     "RevealApprove",
     {Role::SellerContactRevealApprover}},
};

// A resource the claims below ("s1", "b1") own for each kind of action.
AuthzResource owned_resource(AuthzOperation operation) {
  // The ids must stay equal to the defaults of claims_with. If they drift apart, allowed roles
  // would be refused for ownership and the role test would fail for the wrong reason.
  switch (operation) {
    case AuthzOperation::CreateListing:
    case AuthzOperation::ApproveContactReveal:
      return AuthzResource::SellerAccount{"s1"};
    case AuthzOperation::OpenNegotiation:
      return AuthzResource::BuyerAgent{"b1"};
    case AuthzOperation::GetNegotiationStatus:
    case AuthzOperation::SubmitOffer:
    case AuthzOperation::RequestContactReveal:
      return AuthzResource::NegotiationParticipants{"s1", "b1"};
    // Takes in GetListing and SearchListings, which compare no owner. A new operation that does
    // have an owner needs a case above, or it lands here unnoticed.
    default:
      return AuthzResource::NoOwnership{};
  }
}

// By default the caller owns both sides. Pass std::nullopt for a claim that is absent; an empty
// string is a claim that is present with an empty id, and the ownership cases below tell the two
// apart.
Claims claims_with(std::vector<Role> roles, std::vector<Scope> scopes,
                   std::optional<std::string> seller = "s1",
                   std::optional<std::string> buyer = "b1") {
  return Claims{.sub = "u1",
                .roles = std::move(roles),
                .scopes = std::move(scopes),
                .seller_account_id = std::move(seller),
                .buyer_agent_id = std::move(buyer)};
}

bool contains(const std::vector<Role>& roles, Role role) {
  return std::find(roles.begin(), roles.end(), role) != roles.end();
}

TEST(AuthorizeTest, EachRoleAgainstEachAction) {
  for (const Requirement& requirement : kRequirements) {
    for (const Role role : kRoles) {
      SCOPED_TRACE(std::string(debug_name(requirement.operation)) + " as " +
                   std::string(debug_name(role)));
      // The claims carry just the one required scope and own the resource, so the role alone
      // decides the outcome. A pass also shows that no further scope is needed.
      const auto result = authorize(claims_with({role}, {requirement.scope}), requirement.operation,
                                    owned_resource(requirement.operation));
      if (role == Role::Admin || contains(requirement.roles, role)) {
        // GoogleTest evaluates the streamed text only when the check fails, so error() is not
        // called on a result that holds a value.
        EXPECT_TRUE(result.has_value()) << result.error().to_string();
      } else {
        // ASSERT leaves the whole test on failure, so the comparison below does not read an error
        // that is not there. The remaining role and action pairs are then not run.
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), (AuthzError{AuthzErrorKind::MissingRole,
                                              "missing required role for " +
                                                  std::string(debug_name(requirement.operation))}));
      }
    }
  }
}

TEST(AuthorizeTest, EachActionNeedsItsOwnScopeEvenForAdmin) {
  for (const Requirement& requirement : kRequirements) {
    SCOPED_TRACE(debug_name(requirement.operation));
    // Ends up with ten of the eleven scopes, lacking just the one the action needs.
    std::vector<Scope> other_scopes;
    for (const Scope scope : kEveryScope) {
      if (scope != requirement.scope) other_scopes.push_back(scope);
    }
    // Holding all roles, Admin among them, rules out a role refusal, so the missing scope is the
    // only thing left to report.
    std::vector<Role> every_role(std::begin(kRoles), std::end(kRoles));
    const auto result = authorize(claims_with(every_role, other_scopes), requirement.operation,
                                  owned_resource(requirement.operation));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().to_string(),
              "MissingScope: missing required scope: " + std::string(requirement.scope_name));
  }
}

TEST(AuthorizeTest, AdminWithoutAnyScopeFailsEveryAction) {
  for (const AuthzOperation operation : kOperations) {
    SCOPED_TRACE(debug_name(operation));
    // NoOwnership is passed even for actions that normally name an owner. That does not matter
    // here, because the scope check refuses before the resource counts.
    const auto result =
        authorize(claims_with({Role::Admin}, {}), operation, AuthzResource::NoOwnership{});
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, AuthzErrorKind::MissingScope);
  }
}

// Starts with claims that fail all three checks and mends them one at a time; the error reported
// must move on to the next check. The default seller claim is "s1", so the account "other" is a
// mismatch throughout.
TEST(AuthorizeTest, TestsRunInTheOrderScopeRoleOwnership) {
  // No scope and no role: the scope is reported.
  auto result = authorize(claims_with({}, {}), AuthzOperation::CreateListing,
                          AuthzResource::SellerAccount{"other"});
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().to_string(), "MissingScope: missing required scope: ListingCreate");

  // Scope but the wrong role and the wrong owner: the role is reported.
  result = authorize(claims_with({Role::BuyerSearcher}, {Scope::ListingCreate}),
                     AuthzOperation::CreateListing, AuthzResource::SellerAccount{"other"});
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().to_string(), "MissingRole: missing required role for CreateListing");

  // A search scope without the read scope.
  const Claims searcher = claims_with({Role::BuyerSearcher}, {Scope::ListingSearch});
  // The table lets BuyerSearcher both search and read listings, so only the scope separates this
  // pass from the refusal that follows.
  EXPECT_TRUE(authorize(searcher, AuthzOperation::SearchListings, AuthzResource::NoOwnership{}));
  result = authorize(searcher, AuthzOperation::GetListing, AuthzResource::NoOwnership{});
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message, "missing required scope: ListingRead");
}

// Ids are compared exactly and each claim only with its own side. An absent claim owns nothing,
// not even an empty id, while an empty claim matches an empty id. For a negotiation one matching
// side is enough: seller "s1" with buyer "zz" passes against {"s1", "b1"}, but seller "b1" with
// buyer "s1" does not.
TEST(AuthorizeTest, Ownership) {
  using R = AuthzResource;
  const std::nullopt_t absent = std::nullopt;
  struct Case {
    std::string name;
    std::optional<std::string> seller_claim;
    std::optional<std::string> buyer_claim;
    AuthzOperation operation;
    AuthzResource resource;
    // Holds the full message when the case must be refused. The error kind is OwnershipMismatch in
    // each such case, so it is not stored.
    std::optional<std::string> refusal;  // none when it passes
  };
  const std::string not_seller = "caller does not own the seller account";
  const std::string not_buyer = "caller does not own the buyer agent context";
  const std::string not_participant = "caller is not an authorized negotiation participant";
  const Case cases[] = {
      {"seller owns", "s1", absent, AuthzOperation::CreateListing, R::SellerAccount{"s1"},
       std::nullopt},
      {"seller id differs in case", "s1", "b1", AuthzOperation::CreateListing,
       R::SellerAccount{"S1"}, not_seller},
      {"seller id with a blank", "s1", absent, AuthzOperation::CreateListing,
       R::SellerAccount{"s1 "}, not_seller},
      {"absent seller claim against an empty id", absent, "b1", AuthzOperation::CreateListing,
       R::SellerAccount{""}, not_seller},
      {"empty seller claim against an empty id", "", absent, AuthzOperation::CreateListing,
       R::SellerAccount{""}, std::nullopt},
      {"buyer owns", absent, "b1", AuthzOperation::OpenNegotiation, R::BuyerAgent{"b1"},
       std::nullopt},
      {"buyer claim does not own a seller id", absent, "s1", AuthzOperation::CreateListing,
       R::SellerAccount{"s1"}, not_seller},
      {"other buyer", "b2", "b2", AuthzOperation::OpenNegotiation, R::BuyerAgent{"b1"}, not_buyer},
      {"absent buyer claim against an empty id", "", absent, AuthzOperation::OpenNegotiation,
       R::BuyerAgent{""}, not_buyer},
      {"participant as buyer", absent, "b1", AuthzOperation::SubmitOffer,
       R::NegotiationParticipants{"s1", "b1"}, std::nullopt},
      {"participant as seller", "s1", "zz", AuthzOperation::SubmitOffer,
       R::NegotiationParticipants{"s1", "b1"}, std::nullopt},
      {"neither side", absent, "b1", AuthzOperation::SubmitOffer,
       R::NegotiationParticipants{"s1", "b2"}, not_participant},
      {"sides are not crossed", "b1", "s1", AuthzOperation::GetNegotiationStatus,
       R::NegotiationParticipants{"s1", "b1"}, not_participant},
      {"no claims against empty sides", absent, absent, AuthzOperation::RequestContactReveal,
       R::NegotiationParticipants{"", ""}, not_participant},
      {"listing reads test no ownership", absent, absent, AuthzOperation::GetListing,
       R::NoOwnership{}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // These roles and scopes satisfy each operation in the cases, which leaves ownership as the
    // only possible refusal. Admin must stay out, because it would pass the cases that are meant
    // to fail.
    const Claims claims = claims_with({Role::SellerListingWriter, Role::SellerNegotiator,
                                       Role::SellerContactRevealApprover, Role::BuyerNegotiator},
                                      kEveryScope, c.seller_claim, c.buyer_claim);
    const auto result = authorize(claims, c.operation, c.resource);
    if (!c.refusal) {
      EXPECT_TRUE(result.has_value()) << result.error().to_string();
      // The Admin check below has a meaning only for cases that were refused without it.
      continue;
    }
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), (AuthzError{AuthzErrorKind::OwnershipMismatch, *c.refusal}));

    // Admin passes the ownership test that the same claims fail without it.
    Claims admin = claims;
    // Admin goes last in the list, so this also shows that it counts wherever it stands among the
    // roles.
    admin.roles.push_back(Role::Admin);
    EXPECT_TRUE(authorize(admin, c.operation, c.resource).has_value());
  }
}

TEST(AuthorizeTest, AdminWithoutAccountsSubmitsOffersOnAnyNegotiation) {
  // Both account claims are absent, so the pass can come only from the Admin role and not from a
  // matching side.
  const Claims admin =
      claims_with({Role::Admin}, {Scope::NegotiationOfferSubmit}, std::nullopt, std::nullopt);
  EXPECT_TRUE(authorize(admin, AuthzOperation::SubmitOffer,
                        AuthzResource::NegotiationParticipants{"s9", "b9"}));
}

TEST(AuthorizeTest, RevealRequestAndApproval) {
  // The buyer holds the approval scope as well. The refused approval below is therefore about the
  // role and not about a missing scope.
  const Claims buyer =
      claims_with({Role::BuyerNegotiator}, {Scope::NegotiationRevealRequest, Scope::RevealApprove},
                  std::nullopt, "b1");
  EXPECT_TRUE(authorize_reveal_request(buyer, "s1", "b1"));
  // The seller and buyer ids are swapped, so the buyer claim "b1" now stands on the seller side
  // and must not match.
  auto result = authorize_reveal_request(buyer, "b1", "s1");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message, "caller is not an authorized negotiation participant");

  result = authorize_reveal_approval(buyer, "s1");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message, "missing required role for ApproveContactReveal");

  // The same approver passes for its own account "s1" and is refused for "s2", so the role alone
  // does not allow an approval for another seller.
  const Claims approver =
      claims_with({Role::SellerContactRevealApprover}, {Scope::RevealApprove}, "s1", std::nullopt);
  EXPECT_TRUE(authorize_reveal_approval(approver, "s1"));
  result = authorize_reveal_approval(approver, "s2");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message, "caller does not own the seller account");
}

TEST(ActorLabelTest, FirstRoleOrUnknown) {
  // The label follows the order of the list and not the rank of the roles: Admin in second place
  // does not win.
  EXPECT_EQ(actor_label(claims_with({Role::BuyerNegotiator, Role::Admin}, {})), "BuyerNegotiator");
  EXPECT_EQ(actor_label(claims_with({Role::SellerContactRevealApprover}, {})),
            "SellerContactRevealApprover");
  EXPECT_EQ(actor_label(claims_with({}, {})), "Unknown");
}

}  // namespace
}  // namespace services
