#include "repositories/memory/in_memory_listing_repository.hpp"

#include <mutex>
#include <vector>

#include "repositories/listing_search.hpp"
#include "repositories/numbered_id.hpp"

namespace repositories {

std::size_t InMemoryListingRepository::OwnerAndTitleHash::operator()(
    const OwnerAndTitle& key) const noexcept {
  return hash.of_parts({key.first, key.second});
}

InMemoryListingRepository::InMemoryListingRepository(std::uint64_t first_number)
    : numbers_(first_number) {}

RepositoryResult<contract::ListingSummary> InMemoryListingRepository::insert(
    const contract::CreateListingRequest& request) {
  const contract::ListingPayload& payload = request.listing;
  OwnerAndTitle owner_and_title{payload.owner_id, payload.title};

  std::unique_lock lock(mutex_);
  if (owner_titles_.contains(owner_and_title)) {
    return std::unexpected(RepositoryError::conflict("duplicate listing fingerprint"));
  }
  const std::optional<std::uint64_t> number = numbers_.draw();
  if (!number) return std::unexpected(RepositoryError::storage("listing id counter exhausted"));

  contract::ListingSummary summary{
      .listing_id = numbered_id("lst_", *number),
      .status = contract::ListingStatus::Active,
      .version = 1,
      .listing = payload,
  };
  index_by_id_.emplace(summary.listing_id, listings_.size());
  owner_titles_.insert(std::move(owner_and_title));
  relevance_.emplace_back(summary, &relevance_memory_);
  filter_fields_.push_back(FilterFields::of(summary));
  listings_.push_back(summary);
  return summary;
}

RepositoryResult<std::optional<contract::ListingSummary>> InMemoryListingRepository::get(
    std::string_view listing_id) {
  std::shared_lock lock(mutex_);
  const auto found = index_by_id_.find(listing_id);
  if (found == index_by_id_.end()) return std::optional<contract::ListingSummary>();
  return std::optional(listings_[found->second]);
}

RepositoryResult<contract::SearchResponse> InMemoryListingRepository::search(
    const contract::SearchRequest& request) {
  const ListingFilter filter(request);
  std::vector<SearchCandidate> candidates;

  std::shared_lock lock(mutex_);
  candidates.reserve(listings_.size());
  for (std::size_t i = 0; i < listings_.size(); ++i) {
    if (filter.matches(listings_[i], filter_fields_[i])) {
      candidates.push_back({&listings_[i], &relevance_[i]});
    }
  }
  return rank_and_page(candidates, request, kInMemoryPageSizes);
}

}  // namespace repositories
