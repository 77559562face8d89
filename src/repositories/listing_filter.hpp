#pragma once
// The conditions a search request sets on stored listings: every filter member the request
// has must hold; the query, order, paging and near-me members set none.

#include <optional>
#include <string>

#include "contract/listing_summary.hpp"
#include "contract/search_request.hpp"

namespace repositories {

// Prepared once per search (the request's city is lowered once), then asked per listing.
class ListingFilter {
 public:
  explicit ListingFilter(const contract::SearchRequest& request);

  // Texts compare byte for byte, bounds are inclusive, and a member the listing lacks fails
  // the condition on it. The city matches when the listing's lowered city contains the
  // request's lowered city (full Unicode lower-casing on both sides).
  bool matches(const contract::ListingSummary& listing) const;

 private:
  contract::SearchRequest request_;
  std::optional<std::string> lowered_city_;
};

}  // namespace repositories
