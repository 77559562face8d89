#pragma once
// Listings in PostgreSQL. Ids are "lst_" and the 32 hexadecimal digits of a random version-4
// UUID. Insert stores every listing it is given (no duplicate test) with status active and
// version 1, its service or property members in their own row in the same transaction; get
// and search read listings with their seller's name, rating and verification and their service
// and property rows. A search returns one page (50 by default, at most 200) and no cursor to a
// next one. Near-me searches read the latitude and longitude boxes around the caller; where the
// database has the schema's index of positions they race that read against the nearest listings
// first, and read the winner alone for a minute (listing_search_run.hpp). Whether the index is
// there is asked on the first near-me search and again once `near_me_recheck` has passed since,
// or after a search failed, so that an index dropped or created under a running process is
// noticed.
//
// Thread-safe: each call takes its own pooled connection. Every database failure is a Storage
// error with the database layer's text; a call's deadline unwinds it as deadline::Reached.

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "pg/pool.hpp"
#include "repositories/listing_repository.hpp"
#include "repositories/postgres/near_me_position.hpp"
#include "repositories/postgres/near_me_winners.hpp"

namespace repositories {

class PgListingRepository final : public ListingRepository {
 public:
  // `clock` times the asking again and the near-me winners remembered.
  explicit PgListingRepository(
      std::shared_ptr<pg::Pool> pool,
      std::chrono::steady_clock::duration near_me_recheck = std::chrono::minutes(1),
      NearMeWinners::Clock clock = std::chrono::steady_clock::now);

  [[nodiscard]] RepositoryResult<contract::ListingSummary> insert(
      const contract::CreateListingRequest& request) override;
  // The listing's row and its count in one statement (in the listing's transaction when it has
  // service or property rows); `accounts` is not used, the database's own seller accounts are.
  [[nodiscard]] RepositoryResult<contract::ListingSummary> insert_counted(
      const contract::CreateListingRequest& request, SellerAccountRepository& accounts) override;
  [[nodiscard]] RepositoryResult<std::optional<contract::ListingSummary>> get(
      std::string_view listing_id) override;
  [[nodiscard]] RepositoryResult<contract::SearchResponse> search(
      const contract::SearchRequest& request) override;

  // The near-me index the database offers: the last answer while it is fresh, else asked again.
  [[nodiscard]] RepositoryResult<NearMeIndex> near_me_index();

 private:
  // insert, or with `counted` insert_counted.
  [[nodiscard]] RepositoryResult<contract::ListingSummary> store(
      const contract::CreateListingRequest& request, bool counted);

  std::shared_ptr<pg::Pool> pool_;
  std::chrono::steady_clock::duration near_me_recheck_;
  NearMeWinners::Clock clock_;
  // 0 until asked, else 1 + the NearMeIndex.
  std::atomic<int> near_me_index_{0};
  // When it was last asked, on the steady clock; the caller that moves it asks, the others
  // meanwhile take the answer before.
  std::atomic<std::chrono::steady_clock::rep> near_me_asked_at_{0};
  // Set by a failed search: the next near-me search asks again.
  std::atomic<bool> near_me_stale_{false};
  NearMeWinners near_me_winners_;
};

// Which near-me index the database behind `pool` offers: the positions where the listings have
// a valid GiST or SP-GiST index of point(longitude, latitude) over the coordinates within their
// ranges (the schema's condition), else the coordinate boxes.
[[nodiscard]] RepositoryResult<NearMeIndex> detect_near_me_index(pg::Pool& pool);

// "lst_" and the 32 lower-case hexadecimal digits of a new random version-4 UUID.
std::string new_pg_listing_id();

}  // namespace repositories
