#pragma once
// Listings kept in process memory, lost when the process ends. Ids are "lst_" and a counter
// of at least six digits (lst_000001); a second listing with the same owner_id and title
// (byte for byte) is refused. Stored listings never change.
//
// Thread-safe: one reader-writer lock, taken within each call. Inserts write and hold it only for
// the bookkeeping; get and search read, and a search holds it from filtering to copying out its
// page.

#include <cstdint>
#include <deque>
#include <memory>
#include <memory_resource>
#include <optional>
#include <shared_mutex>
#include <string_view>

#include "repositories/listing_filter.hpp"
#include "repositories/listing_ranking.hpp"
#include "repositories/listing_repository.hpp"
#include "repositories/memory/hash_positions.hpp"
#include "repositories/memory/seeded_hash.hpp"
#include "repositories/memory/sequence_counter.hpp"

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
  // Where the listing with this id sits in listings_, or none. Called with the lock held.
  std::optional<std::size_t> position_of(std::string_view listing_id) const;

  const std::uint64_t first_number_;
  SeededTextHash owner_title_hash_;

  mutable std::shared_mutex mutex_;
  // Keeps the relevance texts side by side; nothing stored is ever freed before the store.
  // Declared before relevance_, so that it outlives the texts allocated from it.
  std::pmr::monotonic_buffer_resource relevance_memory_;
  // Guarded by mutex_. Listing number n sits at n - first_number_: numbers are drawn under the
  // write lock, one per stored listing, so the id is its own index. A stored listing never
  // changes or moves, so a reader may copy it once it has its address. Each is allocated before
  // the lock: a deque of the listings themselves would allocate a block per listing under it.
  std::deque<std::unique_ptr<const contract::ListingSummary>> listings_;  // in insertion order
  std::deque<RelevanceText> relevance_;  // relevance_[i] belongs to listings_[i]
  // Side by side, so that a filtered search rarely reads the listings themselves.
  std::deque<FilterFields> filter_fields_;  // filter_fields_[i] belongs to listings_[i]
  // The seeded hash of each listing's owner and title -> its position; the listings themselves
  // settle a shared hash.
  HashPositions owner_titles_;
  // Drawn only under the write lock, after the duplicate test.
  SequenceCounter<std::uint64_t> numbers_;
};

}  // namespace repositories
