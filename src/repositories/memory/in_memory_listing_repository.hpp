#pragma once
// Listings kept in process memory, lost when the process ends. Ids are "lst_" and a counter
// of at least six digits (lst_000001); a second listing with the same owner_id and title
// (byte for byte) is refused. Stored listings never change.
//
// Thread-safe: one reader-writer lock, taken within each call. Inserts write; get and search
// read, and a search holds it from filtering to copying out its page.

#include <cstdint>
#include <deque>
#include <functional>
#include <memory_resource>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "repositories/listing_filter.hpp"
#include "repositories/listing_ranking.hpp"
#include "repositories/listing_repository.hpp"
#include "repositories/memory/sequence_counter.hpp"
#include "repositories/memory/text_map.hpp"

namespace repositories {

class InMemoryListingRepository final : public ListingRepository {
 public:
  // `first_number` numbers the first listing stored.
  explicit InMemoryListingRepository(std::uint64_t first_number = 1);

  // Conflict "duplicate listing fingerprint" when the owner already has a listing with this
  // title; Storage when the id counter is exhausted. A failed insert changes nothing and
  // uses no number.
  [[nodiscard]] RepositoryResult<contract::ListingSummary> insert(
      const contract::CreateListingRequest& request) override;
  [[nodiscard]] RepositoryResult<std::optional<contract::ListingSummary>> get(
      std::string_view listing_id) override;
  // Pages of 20 by default, at most 50; near-me members change nothing here.
  [[nodiscard]] RepositoryResult<contract::SearchResponse> search(
      const contract::SearchRequest& request) override;

 private:
  using OwnerAndTitle = std::pair<std::string, std::string>;
  struct OwnerAndTitleHash {
    std::size_t operator()(const OwnerAndTitle& key) const noexcept;
    SeededTextHash hash;
  };

  mutable std::shared_mutex mutex_;
  // Keeps the relevance texts side by side; nothing stored is ever freed before the store.
  // Declared before relevance_, so that it outlives the texts allocated from it.
  std::pmr::monotonic_buffer_resource relevance_memory_;
  // Guarded by mutex_. Deques never move their elements, so a search can point at them.
  std::deque<contract::ListingSummary> listings_;  // in insertion order
  std::deque<RelevanceText> relevance_;            // relevance_[i] belongs to listings_[i]
  // Side by side, so that a filtered search rarely reads the listings themselves.
  std::vector<FilterFields> filter_fields_;  // filter_fields_[i] belongs to listings_[i]
  TextMap<std::size_t> index_by_id_;         // listing_id -> position in listings_
  std::unordered_set<OwnerAndTitle, OwnerAndTitleHash> owner_titles_;
  // Drawn only under the write lock, after the duplicate test.
  SequenceCounter<std::uint64_t> numbers_;
};

}  // namespace repositories
