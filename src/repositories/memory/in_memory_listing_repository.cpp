/*
 * Keeps each listing, its relevance text and its filter fields at the same position in three
 * deques. An insert prepares its data outside the lock, then tests for a duplicate, draws a number
 * and appends to all three under it. An id is turned back into a position by arithmetic, so get
 * needs no map of ids, and a search passes pointers to the matching entries on for ranking.
 */
#include "repositories/memory/in_memory_listing_repository.hpp"

#include <mutex>
#include <vector>

#include "repositories/listing_search.hpp"
#include "repositories/numbered_id.hpp"

namespace repositories {
namespace {

constexpr std::string_view kIdPrefix = "lst_";

}  // namespace

InMemoryListingRepository::InMemoryListingRepository(std::uint64_t first_number)
    : first_number_(first_number), numbers_(first_number) {}

std::optional<std::size_t> InMemoryListingRepository::position_of(
    std::string_view listing_id) const {
  const std::optional<std::uint64_t> number = number_of_id(kIdPrefix, listing_id);
  // The lower bound is tested first because the unsigned subtraction would wrap. With first number
  // 5 and three listings, numbers 5 to 7 give positions 0 to 2, and 8 gives none.
  if (!number || *number < first_number_ || *number - first_number_ >= listings_.size()) {
    return std::nullopt;
  }
  return static_cast<std::size_t>(*number - first_number_);
}

RepositoryResult<contract::ListingSummary> InMemoryListingRepository::insert(
    const contract::CreateListingRequest& request) {
  const contract::ListingPayload& payload = request.listing;
  // All that does not depend on the listing's number is made before the lock, so that
  // concurrent inserts wait for each other's bookkeeping only, not for copies and texts.
  const std::uint64_t owner_title = owner_title_hash_.of_parts({payload.owner_id, payload.title});
  auto summary = std::make_unique<contract::ListingSummary>(contract::ListingSummary{
      .listing_id = {},
      .status = contract::ListingStatus::Active,
      .version = 1,
      .listing = payload,
  });
  const RelevanceText relevance(*summary);
  const FilterFields filter_fields = FilterFields::of(*summary);

  // Stays valid after summary is moved into listings_, because the move hands over ownership and
  // not the object.
  const contract::ListingSummary* stored = summary.get();
  {
    std::unique_lock lock(mutex_);
    const bool duplicate = owner_titles_.any_of(owner_title, [&](std::size_t position) {
      const contract::ListingPayload& other = listings_[position]->listing;
      return other.owner_id == payload.owner_id && other.title == payload.title;
    });
    if (duplicate) {
      return std::unexpected(RepositoryError::conflict("duplicate listing fingerprint"));
    }
    // A number drawn but not stored would put every later listing off its position, so nothing
    // after this may refuse the insert.
    const std::optional<std::uint64_t> number = numbers_.draw();
    if (!number) return std::unexpected(RepositoryError::storage("listing id counter exhausted"));
    summary->listing_id = numbered_id(kIdPrefix, *number);
    // The size is the position this listing is about to take, so it is read before the push_back.
    owner_titles_.insert(owner_title, listings_.size());
    // This copy allocates from relevance_memory_, which has no locking of its own and relies on
    // the write lock.
    relevance_.emplace_back(relevance, &relevance_memory_);
    filter_fields_.push_back(filter_fields);
    listings_.push_back(std::move(summary));
  }
  return *stored;
}

RepositoryResult<std::optional<contract::ListingSummary>> InMemoryListingRepository::get(
    std::string_view listing_id) {
  const contract::ListingSummary* found = nullptr;
  {
    std::shared_lock lock(mutex_);
    const std::optional<std::size_t> position = position_of(listing_id);
    if (!position) return std::optional<contract::ListingSummary>();
    found = listings_[*position].get();
  }
  return std::optional(*found);
}

RepositoryResult<contract::SearchResponse> InMemoryListingRepository::search(
    const contract::SearchRequest& request) {
  const ListingFilter filter(request);
  std::vector<SearchCandidate> candidates;

  std::shared_lock lock(mutex_);
  // Room for every listing, so the vector never regrows while the lock is held.
  candidates.reserve(listings_.size());
  for (std::size_t i = 0; i < listings_.size(); ++i) {
    if (filter.matches(*listings_[i], filter_fields_[i])) {
      candidates.push_back({listings_[i].get(), &relevance_[i]});
    }
  }
  return rank_and_page(candidates, request, kInMemoryPageSizes);
}

}  // namespace repositories
