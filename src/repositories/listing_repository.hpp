#pragma once
// The store of listings, in memory or in PostgreSQL; the back end fixes the implementation
// once at start and callers never ask which one they hold.
//
// Implementations are safe to call from many threads at once. Results are values: nothing
// returned points into a store.

#include <optional>
#include <string_view>

#include "contract/listing_summary.hpp"
#include "contract/requests.hpp"
#include "contract/search_request.hpp"
#include "contract/search_response.hpp"
#include "repositories/repository_error.hpp"
#include "repositories/seller_account_repository.hpp"

namespace repositories {

class ListingRepository {
 public:
  virtual ~ListingRepository() = default;

  // Stores the request's listing as a new active listing at version 1 and returns it with
  // its new listing_id; the returned listing is the request's, unchanged.
  [[nodiscard]] virtual RepositoryResult<contract::ListingSummary> insert(
      const contract::CreateListingRequest& request) = 0;

  // Stores the listing as insert does and counts it on its owner's seller account (found by
  // owner_id, read afresh; without one nothing is counted). `accounts` is the seller-account
  // store of the same back end. By default the insert comes first and the count follows through
  // `accounts`, so a failed count leaves the listing stored and not counted; a store that can
  // wait does both in one step, so that no call ending in between leaves a listing uncounted.
  [[nodiscard]] virtual RepositoryResult<contract::ListingSummary> insert_counted(
      const contract::CreateListingRequest& request, SellerAccountRepository& accounts);

  // The listing stored under exactly this id; none is not an error.
  [[nodiscard]] virtual RepositoryResult<std::optional<contract::ListingSummary>> get(
      std::string_view listing_id) = 0;

  // One page of the listings that pass the request's filters, in its order.
  [[nodiscard]] virtual RepositoryResult<contract::SearchResponse> search(
      const contract::SearchRequest& request) = 0;
};

}  // namespace repositories
