/*
 * Checks how Claims are read from JSON: the text of each role and scope, the object and array
 * forms, and the documents that must be refused. Accepted documents are compared by value. Refused
 * ones are compared by the start of the message, because the position that follows it differs from
 * case to case.
 */
#include "services/claims.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

namespace services {
namespace {

using ::testing::StartsWith;

// Goes from the external text to the enumerator and on to its debug name, so two enumerators with
// swapped texts are caught.
TEST(ClaimsTest, RoleAndScopeTextsMatchTheirDebugNames) {
  const std::pair<std::string_view, std::string_view> roles[] = {
      {"seller_listing_writer", "SellerListingWriter"},
      {"seller_negotiator", "SellerNegotiator"},
      {"seller_contact_reveal_approver", "SellerContactRevealApprover"},
      {"buyer_searcher", "BuyerSearcher"},
      {"buyer_negotiator", "BuyerNegotiator"},
      {"admin", "Admin"},
      {"support_reviewer", "SupportReviewer"},
  };
  for (const auto& [text, name] : roles) {
    SCOPED_TRACE(text);
    const auto role = json::from_text<Role>(text);
    ASSERT_TRUE(role.has_value());
    EXPECT_EQ(debug_name(*role), name);
  }
  const std::pair<std::string_view, std::string_view> scopes[] = {
      {"listing:create", "ListingCreate"},
      {"listing:read", "ListingRead"},
      {"listing:search", "ListingSearch"},
      {"negotiation:create", "NegotiationCreate"},
      {"negotiation:read", "NegotiationRead"},
      {"negotiation:offer:submit", "NegotiationOfferSubmit"},
      {"negotiation:reveal:request", "NegotiationRevealRequest"},
      {"reveal:approve", "RevealApprove"},
      {"internal:listing:archive", "InternalListingArchive"},
      {"internal:seller:trust-level", "InternalSellerTrustLevel"},
      {"internal:seller:quota-override", "InternalSellerQuotaOverride"},
  };
  for (const auto& [text, name] : scopes) {
    SCOPED_TRACE(text);
    const auto scope = json::from_text<Scope>(text);
    ASSERT_TRUE(scope.has_value());
    EXPECT_EQ(debug_name(*scope), name);
  }
}

// Keys may come in any order and an unknown key such as "extra" is ignored, nested content
// included. Repeated roles are kept in their order, null leaves an optional id absent, and a
// negative exp is accepted as it stands.
TEST(ClaimsTest, ReadsObjectAndArrayForms) {
  const auto full = json::read_text<Claims>(
      R"({"exp":-1,"scopes":["negotiation:offer:submit","listing:read"],"sub":"u1",
          "roles":["buyer_negotiator","admin","buyer_negotiator"],"seller_account_id":"s1",
          "buyer_agent_id":null,"hardware_id":"hw","extra":{"x":[1,2]}})");
  ASSERT_TRUE(full.has_value()) << full.error();
  EXPECT_EQ(full->sub, "u1");
  EXPECT_EQ(full->roles, (std::vector{Role::BuyerNegotiator, Role::Admin, Role::BuyerNegotiator}));
  EXPECT_EQ(full->scopes, (std::vector{Scope::NegotiationOfferSubmit, Scope::ListingRead}));
  EXPECT_EQ(full->seller_account_id, "s1");
  EXPECT_EQ(full->buyer_agent_id, std::nullopt);
  EXPECT_EQ(full->hardware_id, "hw");
  EXPECT_EQ(full->exp, -1);

  // Only sub is required, and it may be empty. The result equals a default Claims, so the lists
  // come out empty and the optional fields absent.
  const auto bare = json::read_text<Claims>(R"( {"sub":""} )");
  ASSERT_TRUE(bare.has_value()) << bare.error();
  EXPECT_EQ(*bare, Claims{});

  // In the array form the values go by position: sub, roles, scopes. Elements missing at the end
  // take their defaults.
  const auto positional = json::read_text<Claims>(R"(["a",["admin"],["listing:read"]])");
  ASSERT_TRUE(positional.has_value()) << positional.error();
  EXPECT_EQ(*positional,
            (Claims{.sub = "a", .roles = {Role::Admin}, .scopes = {Scope::ListingRead}}));
}

// A list may be left out but not given as null. A repeated key is refused even when its first
// value was null. Names are matched exactly, so "Admin", the debug name, is not a role text.
// 9223372036854775808 is one more than a signed 64-bit integer can hold, so it is refused and not
// wrapped.
TEST(ClaimsTest, RefusedDocuments) {
  struct Case {
    std::string_view text;
    std::string_view message_start;
  };
  const Case cases[] = {
      {R"({"roles":[]})", "missing field `sub`"},
      {R"({"sub":"a","roles":[],"roles":[]})", "duplicate field `roles`"},
      {R"({"sub":"a","exp":null,"exp":1})", "duplicate field `exp`"},
      {R"({"sub":"a","roles":["Admin"]})",
       "unknown variant `Admin`, expected one of `seller_listing_writer`, `seller_negotiator`, "
       "`seller_contact_reveal_approver`, `buyer_searcher`, `buyer_negotiator`, `admin`, "
       "`support_reviewer`"},
      {R"({"sub":"a","scopes":["listing:write"]})",
       "unknown variant `listing:write`, expected one of `listing:create`, `listing:read`, "
       "`listing:search`, `negotiation:create`, `negotiation:read`, `negotiation:offer:submit`, "
       "`negotiation:reveal:request`, `reveal:approve`, `internal:listing:archive`, "
       "`internal:seller:trust-level`, `internal:seller:quota-override`"},
      {"[]", "invalid length 0, expected struct Claims with 7 elements"},
      {R"({"sub":"a","exp":1.5})", "invalid type: floating point `1.5`, expected i64"},
      {R"({"sub":"a","exp":9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"sub":"a","exp":"1"})", "invalid type: string"},
      {R"({"sub":"a","roles":null})", "invalid type: null"},
      {R"({"sub":null})", "invalid type: null"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto claims = json::read_text<Claims>(c.text);
    ASSERT_FALSE(claims.has_value());
    EXPECT_THAT(claims.error(), StartsWith(std::string(c.message_start)));
    // The documents are all on one line, so the line is fixed, while the column is left open.
    EXPECT_THAT(claims.error(), ::testing::HasSubstr(" at line 1 column "));
  }
}

}  // namespace
}  // namespace services
