/*
 * Finds debug names by using an enumerator's numeric value as the index into a constant table.
 */
#include "services/claims.hpp"

#include <cstddef>

namespace services {
namespace {

// Must keep the order of Role: BuyerSearcher has value 3 and picks the fourth entry. Inserting or
// moving an enumerator means changing this table too.
constexpr std::array<std::string_view, 7> kRoleNames = {
    "SellerListingWriter", "SellerNegotiator", "SellerContactRevealApprover",
    "BuyerSearcher",       "BuyerNegotiator",  "Admin",
    "SupportReviewer"};

// Same rule for Scope. With the size fixed at 11, an entry left out would compile and leave an
// empty name at the end.
constexpr std::array<std::string_view, 11> kScopeNames = {"ListingCreate",
                                                          "ListingRead",
                                                          "ListingSearch",
                                                          "NegotiationCreate",
                                                          "NegotiationRead",
                                                          "NegotiationOfferSubmit",
                                                          "NegotiationRevealRequest",
                                                          "RevealApprove",
                                                          "InternalListingArchive",
                                                          "InternalSellerTrustLevel",
                                                          "InternalSellerQuotaOverride"};

}  // namespace

std::string_view debug_name(Role role) { return kRoleNames[static_cast<std::size_t>(role)]; }

std::string_view debug_name(Scope scope) { return kScopeNames[static_cast<std::size_t>(scope)]; }

}  // namespace services
