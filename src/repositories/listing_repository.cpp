/*
 * The default counted insert makes three separate store calls (insert, account lookup, increment),
 * and the first to fail ends it with that call's error.
 */
#include "repositories/listing_repository.hpp"

#include <utility>

namespace repositories {

RepositoryResult<contract::ListingSummary> ListingRepository::insert_counted(
    const contract::CreateListingRequest& request, SellerAccountRepository& accounts) {
  auto stored = insert(request);
  if (!stored) return stored;
  auto account = accounts.get_by_owner(request.listing.owner_id);
  if (!account) return std::unexpected(std::move(account.error()));
  // An empty optional is a successful lookup that found no account, so the insert still succeeds.
  if (!*account) return stored;
  if (auto counted = accounts.increment_listings_created((*account)->seller_account_id); !counted) {
    return std::unexpected(std::move(counted.error()));
  }
  return stored;
}

}  // namespace repositories
