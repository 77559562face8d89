#pragma once
// Listings in PostgreSQL. Ids are "lst_" and the 32 hexadecimal digits of a random version-4
// UUID. Insert stores every listing it is given (no duplicate test) with status active and
// version 1, its service or property members in their own row in the same transaction; get
// and search read listings with their seller's name, rating and verification and their service
// and property rows. A search returns one page (50 by default, at most 200) and no cursor to a
// next one. Near-me searches read the nearest listings first where the database has the
// schema's index of positions, which the first near-me search asks once; elsewhere they read
// the latitude and longitude boxes around the caller.
//
// Thread-safe: each call takes its own pooled connection. Every database failure is a Storage
// error with the database layer's text; a call's deadline unwinds it as deadline::Reached.

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "pg/pool.hpp"
#include "repositories/listing_repository.hpp"
#include "repositories/postgres/near_me_position.hpp"

namespace repositories {

class PgListingRepository final : public ListingRepository {
 public:
  explicit PgListingRepository(std::shared_ptr<pg::Pool> pool);

  [[nodiscard]] RepositoryResult<contract::ListingSummary> insert(
      const contract::CreateListingRequest& request) override;
  [[nodiscard]] RepositoryResult<std::optional<contract::ListingSummary>> get(
      std::string_view listing_id) override;
  [[nodiscard]] RepositoryResult<contract::SearchResponse> search(
      const contract::SearchRequest& request) override;

 private:
  // The near-me index the database offers, asked on the first near-me search.
  [[nodiscard]] RepositoryResult<NearMeIndex> near_me_index();

  std::shared_ptr<pg::Pool> pool_;
  // 0 until asked, else 1 + the NearMeIndex.
  std::atomic<int> near_me_index_{0};
};

// Which near-me index the database behind `pool` offers: the positions where the listings have
// a valid GiST or SP-GiST index of point(longitude, latitude) over the coordinates within their
// ranges (the schema's condition), else the coordinate boxes.
[[nodiscard]] RepositoryResult<NearMeIndex> detect_near_me_index(pg::Pool& pool);

// "lst_" and the 32 lower-case hexadecimal digits of a new random version-4 UUID.
std::string new_pg_listing_id();

}  // namespace repositories
