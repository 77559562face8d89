#include "mcp/postgres_backend.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>

#include "mcp/environment.hpp"
#include "mcp/tool_timeout.hpp"
#include "pg/connect_options.hpp"
#include "pg/pool.hpp"
#include "repositories/postgres/pg_audit_event_repository.hpp"
#include "repositories/postgres/pg_contact_reveal_repository.hpp"
#include "repositories/postgres/pg_lease_releaser.hpp"
#include "repositories/postgres/pg_listing_repository.hpp"
#include "repositories/postgres/pg_negotiation_repository.hpp"
#include "repositories/postgres/pg_outbox_event_repository.hpp"
#include "repositories/postgres/pg_reservation_repository.hpp"
#include "repositories/postgres/pg_seller_account_repository.hpp"
#include "services/app_state.hpp"

namespace mcp {
namespace {

// The database layer's texts already leave the URL out; this holds that promise here too,
// whatever a future text of libpq carries, and keeps the line whole.
StartupError startup_error(const pg::Error& error, std::string_view url) {
  return StartupError{pg::one_line(pg::redact_url(error.message, url))};
}

// The sessions' limits on the server, so that it ends what a call abandoned at its timeout, or
// a sidecar that died, left behind: no statement of a tool call can rightly outlast the call.
// A pause inside a transaction is in-memory work of the call only; its limit is at least a
// second, so that a thread the machine holds up briefly does not lose its session. A zero
// timeout sets no limit.
pg::SessionLimits session_limits(const ToolTimeout& timeout) {
  // Beyond this many seconds the server's largest limit applies anyway.
  constexpr std::uint64_t kLongestSeconds = std::numeric_limits<std::int32_t>::max() / 1000 + 1;
  const std::chrono::milliseconds limit(static_cast<std::int64_t>(
      std::min(timeout.seconds, kLongestSeconds) * 1000 + timeout.nanoseconds / 1'000'000U));
  if (limit == std::chrono::milliseconds::zero()) return {};
  return {.statement_timeout = limit,
          .idle_in_transaction_timeout =
              std::max<std::chrono::milliseconds>(limit, std::chrono::seconds(1))};
}

}  // namespace

services::AppState postgres_app_state(const std::shared_ptr<pg::Pool>& pool) {
  const auto listings = std::make_shared<repositories::PgListingRepository>(pool);
  const auto releaser = std::make_shared<repositories::PgLeaseReleaser>(pool);
  return {
      .listing_repository = listings,
      .search_service = listings,
      .agent_search_service = listings,
      .idempotency_store = std::make_shared<services::IdempotencyStore>(),
      .reservation_repository =
          std::make_shared<repositories::PgReservationRepository>(pool, releaser),
      .contact_reveal_repository = std::make_shared<repositories::PgContactRevealRepository>(pool),
      .negotiation_repository = std::make_shared<repositories::PgNegotiationRepository>(pool),
      .audit_event_repository = std::make_shared<repositories::PgAuditEventRepository>(pool),
      .outbox_event_repository = std::make_shared<repositories::PgOutboxEventRepository>(pool),
      .seller_account_repository = std::make_shared<repositories::PgSellerAccountRepository>(pool),
      .lease_releaser = releaser,
      .operations_may_wait = true,
  };
}

std::expected<PostgresBackend, StartupError> postgres_backend(std::string_view url) {
  const std::uint32_t max_connections = read_max_connections();
  if (max_connections == 0) {
    return std::unexpected(
        StartupError{"DATABASE_MAX_CONNECTIONS must be at least 1: a connection pool needs "
                     "room for one connection"});
  }
  pg::PoolSettings settings;
  settings.max_connections = max_connections;
  settings.application_name = "marketplace-mcp";
  settings.session_limits = session_limits(read_tool_timeout());
  auto pool = pg::Pool::create(url, settings);
  if (!pool) return std::unexpected(startup_error(pool.error(), url));

  // The first connection, within the pool's acquire time-out; it goes back into the pool at
  // the end of this block.
  {
    const auto first = (*pool)->acquire();
    if (!first) return std::unexpected(startup_error(first.error(), url));
  }
  return PostgresBackend{std::make_shared<services::AppState>(postgres_app_state(*pool)),
                         max_connections};
}

}  // namespace mcp
