#pragma once
// The race of a near-me search's two exact reads: the boxes' statement and the nearest-first
// statement go out at once on two connections of the pool, and the page is that of whichever
// ends first; the other is cancelled. Either read may be the slow one (a filter whose rows lie
// far from the caller, a crowd at one point, a box that holds half a city), and neither can tell
// beforehand cheaply, so the search costs what the faster of the two costs.

#include <optional>

#include "pg/pool.hpp"
#include "pg/result.hpp"
#include "repositories/postgres/listing_search_query.hpp"
#include "repositories/postgres/near_me_winners.hpp"
#include "repositories/repository_error.hpp"

namespace repositories {

struct NearMeRaceEnd {
  pg::Result page;
  // The read that ended first and how long it took; none where the race told nothing of which is
  // the faster: the other read failed, or one of them was not yet prepared on its connection
  // (its first run there parses and plans it, often on a new session whose caches are cold).
  std::optional<NearMeWinner> winner;
};

// Sends `boxes` on `boxes_connection` and `nearest` on `nearest_connection` at once and waits on
// both, under the calling thread's deadline and cutoff: the page of the first to end well. A
// read that fails (a lost connection, a statement that cannot run) leaves the page to the
// other; where both fail, the search fails with the boxes' failure. The connection of a read
// still running goes back to the pool once its cancel has ended it, which the answer does not
// wait for; so do both at the deadline, which propagates as deadline::Reached.
[[nodiscard]] RepositoryResult<NearMeRaceEnd> race_near_me_reads(
    pg::PooledConnection boxes_connection, const SqlStatement& boxes,
    pg::PooledConnection nearest_connection, const SqlStatement& nearest);

}  // namespace repositories
