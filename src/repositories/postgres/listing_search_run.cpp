#include "repositories/postgres/listing_search_run.hpp"

#include <string>
#include <utility>

#include "repositories/listing_ranking.hpp"
#include "repositories/postgres/listing_row.hpp"
#include "repositories/postgres/listing_search_query.hpp"
#include "repositories/postgres/near_me_read_choice.hpp"
#include "repositories/postgres/storage_error.hpp"

namespace repositories {

RepositoryResult<std::vector<contract::ListingSummary>> run_listing_search_query(
    pg::Pool& pool, const contract::SearchRequest& request, NearMeIndex near_me_index,
    NearMeCounts& remembered) {
  // One connection for both statements: taking it costs an exchange of its own.
  auto connection = pool.acquire();
  if (!connection) return std::unexpected(storage_error(connection.error()));
  const auto read = cheaper_near_me_read(*connection, request, near_me_index, remembered);
  if (!read) return std::unexpected(read.error());
  const SqlStatement statement = listing_search_statement(request, *read);
  const auto result = connection->execute(statement.text, statement.params);
  if (!result) return std::unexpected(storage_error(result.error()));
  if (*read == NearMeIndex::kPositions) {
    const auto remembered_read = remember_nearest_first_read(request, *result, remembered);
    if (!remembered_read) return std::unexpected(remembered_read.error());
  }

  std::vector<contract::ListingSummary> listings;
  listings.reserve(static_cast<std::size_t>(result->row_count()));
  for (int i = 0; i < result->row_count(); ++i) {
    const pg::Row row = result->row(i);
    // The nearest-first read answers an empty page with one row of no listing.
    if (*read == NearMeIndex::kPositions && result->row_count() == 1) {
      const auto id = row.optional<std::string>("listing_id");
      if (id && !*id) continue;
    }
    auto listing = listing_from_row(row);
    if (!listing) return std::unexpected(std::move(listing.error()));
    listings.push_back(std::move(*listing));
  }
  const std::vector<std::string> tokens =
      request.query ? tokenize_query(*request.query) : std::vector<std::string>{};
  sort_listings(listings, request.sort_by, tokens);
  return listings;
}

}  // namespace repositories
