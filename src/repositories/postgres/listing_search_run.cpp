/*
 * Answers a search request with a ranked list of listings, using one or two PostgreSQL reads. The
 * entry point takes a connection from the pool and hands it to read_page, which picks the boxes
 * statement, a remembered nearest-first statement or a race of the two. Whichever read supplies
 * the page, its rows go through the same mapping and sort. Storage failures come back as the error
 * of a RepositoryResult, while a reached deadline leaves as an exception.
 */
#include "repositories/postgres/listing_search_run.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <utility>

#include "deadline/deadline.hpp"
#include "repositories/listing_ranking.hpp"
#include "repositories/postgres/listing_row.hpp"
#include "repositories/postgres/listing_search_query.hpp"
#include "repositories/postgres/near_me_race.hpp"
#include "repositories/postgres/storage_error.hpp"

namespace repositories {
namespace {

RepositoryResult<pg::Result> run_alone(pg::PooledConnection& connection,
                                       const SqlStatement& statement) {
  auto result = connection.execute(statement.text, statement.params);
  if (!result) return std::unexpected(storage_error(result.error()));
  return std::move(*result);
}

// The page of `request`, on `connection` and, for a race, on a second connection of `pool`.
RepositoryResult<pg::Result> read_page(pg::Pool& pool, pg::PooledConnection connection,
                                       const contract::SearchRequest& request,
                                       NearMeIndex near_me_index, NearMeWinners& winners) {
  const SqlStatement boxes = listing_search_statement(request, NearMeIndex::kCoordinateBoxes);
  const std::optional<std::string> key = near_me_race_key(request, near_me_index);
  // Without a key there is nothing to race, so neither the winners nor a second connection is
  // touched.
  if (!key) return run_alone(connection, boxes);
  const std::optional<NearMeWinner> remembered = winners.find(*key);
  // Only a nearest-first winner is timed below; a boxes winner runs as it is, and nothing here
  // forgets it.
  if (remembered && remembered->read == NearMeIndex::kCoordinateBoxes) {
    return run_alone(connection, boxes);
  }
  const SqlStatement nearest = listing_search_statement(request, NearMeIndex::kPositions);
  if (remembered) {
    const auto start = std::chrono::steady_clock::now();
    // A read that fails, or that the call's deadline or the end of input cuts, says no more that
    // it is the faster: the next search races again.
    try {
      auto page = run_alone(connection, nearest);
      if (!page ||
          slower_than_the_race(std::chrono::steady_clock::now() - start, remembered->took)) {
        winners.forget(*key);
      }
      return page;
    } catch (const deadline::Reached&) {
      winners.forget(*key);
      throw;
    }
  }
  // This call already holds one connection, so waiting for another could leave several searches
  // each holding one and blocking the rest. With none to be had, the boxes are read and no winner
  // is stored.
  std::optional<pg::PooledConnection> second = pool.try_acquire();
  if (!second) return run_alone(connection, boxes);
  auto raced = race_near_me_reads(std::move(connection), boxes, std::move(*second), nearest);
  if (!raced) return std::unexpected(std::move(raced.error()));
  // A race can give a page without naming a winner; nothing is remembered then, and the next
  // search with this key races again.
  if (raced->winner) winners.remember(*key, *raced->winner);
  return std::move(raced->page);
}

}  // namespace

RepositoryResult<std::vector<contract::ListingSummary>> run_listing_search_query(
    pg::Pool& pool, const contract::SearchRequest& request, NearMeIndex near_me_index,
    NearMeWinners& winners) {
  auto connection = pool.acquire();
  if (!connection) return std::unexpected(storage_error(connection.error()));
  const auto result = read_page(pool, std::move(*connection), request, near_me_index, winners);
  if (!result) return std::unexpected(result.error());

  std::vector<contract::ListingSummary> listings;
  listings.reserve(static_cast<std::size_t>(result->row_count()));
  for (int i = 0; i < result->row_count(); ++i) {
    auto listing = listing_from_row(result->row(i));
    if (!listing) return std::unexpected(std::move(listing.error()));
    listings.push_back(std::move(*listing));
  }
  const std::vector<std::string> tokens =
      request.query ? tokenize_query(*request.query) : std::vector<std::string>{};
  // This reorders only the rows the statement's LIMIT let through; it cannot bring in a listing
  // from outside the page.
  sort_listings(listings, request.sort_by, tokens);
  return listings;
}

}  // namespace repositories
