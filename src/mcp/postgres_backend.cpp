#include "mcp/postgres_backend.hpp"

#include <cstdint>
#include <string>
#include <utility>

#include "mcp/environment.hpp"
#include "pg/connect_options.hpp"
#include "pg/pool.hpp"
#include "repositories/postgres/pg_audit_event_repository.hpp"
#include "repositories/postgres/pg_contact_reveal_repository.hpp"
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

}  // namespace

services::AppState postgres_app_state(const std::shared_ptr<pg::Pool>& pool) {
  const auto listings = std::make_shared<repositories::PgListingRepository>(pool);
  return {
      .listing_repository = listings,
      .search_service = listings,
      .agent_search_service = listings,
      .idempotency_store = std::make_shared<services::IdempotencyStore>(),
      .reservation_repository = std::make_shared<repositories::PgReservationRepository>(pool),
      .contact_reveal_repository = std::make_shared<repositories::PgContactRevealRepository>(pool),
      .negotiation_repository = std::make_shared<repositories::PgNegotiationRepository>(pool),
      .audit_event_repository = std::make_shared<repositories::PgAuditEventRepository>(pool),
      .outbox_event_repository = std::make_shared<repositories::PgOutboxEventRepository>(pool),
      .seller_account_repository = std::make_shared<repositories::PgSellerAccountRepository>(pool),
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
