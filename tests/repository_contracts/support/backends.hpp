#pragma once
// The back ends that the stores' contract tests run over: the in-memory stores, and the
// PostgreSQL stores on the test database. Without MARKETPLACE_TEST_DATABASE_URL the PostgreSQL
// tests fail; they never skip. Each test works on rows of its own (pg_test::unique_id), since
// test processes share the database.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "pg/pool.hpp"
#include "pg/support/database_fixture.hpp"
#include "pg/support/negotiation_side_fixture.hpp"
#include "repositories/memory/in_memory_contact_reveal_repository.hpp"
#include "repositories/memory/in_memory_lease_releaser.hpp"
#include "repositories/memory/in_memory_listing_repository.hpp"
#include "repositories/memory/in_memory_negotiation_repository.hpp"
#include "repositories/memory/in_memory_reservation_repository.hpp"
#include "repositories/memory/in_memory_seller_account_repository.hpp"
#include "repositories/postgres/pg_contact_reveal_repository.hpp"
#include "repositories/postgres/pg_lease_releaser.hpp"
#include "repositories/postgres/pg_listing_repository.hpp"
#include "repositories/postgres/pg_negotiation_repository.hpp"
#include "repositories/postgres/pg_reservation_repository.hpp"
#include "repositories/postgres/pg_seller_account_repository.hpp"

namespace repositories::test_support {

// The negotiation that both back ends' add_negotiation store: reserved, at version 1.
inline contract::NegotiationResponse reserved_negotiation(const std::string& negotiation_id,
                                                          const std::string& listing_id) {
  return {.negotiation_id = negotiation_id,
          .listing_id = listing_id,
          .buyer_agent_id = "agent-1",
          .status = contract::NegotiationStatus::Reserved,
          .offer_currency = "USD",
          .latest_offer_amount = 850.0,
          .version = 1,
          .updated_at = "2026-03-01T09:00:00Z"};
}

// A back end makes fresh stores and sets the scene that its stores look up: a listing that can
// be leased, a negotiation with its lease that a reveal can be requested for, a seller's account.
struct InMemoryBackend {
  static constexpr const char* kName = "InMemory";
  // Rounds of each thread in the tests that hammer one record: cheap here, so many.
  static constexpr int kRounds = 250;

  void start() {}
  std::unique_ptr<ListingRepository> listings() {
    return std::make_unique<InMemoryListingRepository>();
  }
  std::unique_ptr<NegotiationRepository> negotiations() {
    return std::make_unique<InMemoryNegotiationRepository>();
  }
  std::unique_ptr<ReservationRepository> reservations() {
    return std::make_unique<InMemoryReservationRepository>();
  }
  // Each reveal store made here writes to the negotiations of reveal_negotiations().
  std::unique_ptr<ContactRevealRepository> contact_reveals() {
    return std::make_unique<InMemoryContactRevealRepository>(reveal_negotiation_store);
  }
  std::shared_ptr<NegotiationRepository> reveal_negotiations() { return reveal_negotiation_store; }
  std::unique_ptr<SellerAccountRepository> seller_accounts(SellerAccount account) {
    return std::make_unique<InMemorySellerAccountRepository>(
        std::vector<SellerAccount>{std::move(account)});
  }
  // A releaser over these two stores.
  std::unique_ptr<LeaseReleaser> lease_releaser(std::shared_ptr<NegotiationRepository> negotiations,
                                                std::shared_ptr<ReservationRepository> leases) {
    return std::make_unique<InMemoryLeaseReleaser>(std::move(negotiations), std::move(leases));
  }

  // The in-memory stores take any listing; a negotiation's lease is not looked up.
  void add_listing(const std::string&) {}
  void add_negotiation(const std::string& negotiation_id, const std::string& listing_id) {
    ASSERT_TRUE(reveal_negotiation_store->create(reserved_negotiation(negotiation_id, listing_id),
                                                 "open-key", "2026-03-01T09:00:00Z"));
  }
  // Only a database can leave rows behind that its store does not show.
  void expect_rows(std::string_view, std::string_view, const std::string&, long) {}

  std::shared_ptr<NegotiationRepository> reveal_negotiation_store =
      std::make_shared<InMemoryNegotiationRepository>();
};

struct PostgresBackend {
  static constexpr const char* kName = "Postgres";
  // Each round is a round trip to the server.
  static constexpr int kRounds = 5;

  // Fails the test when the database cannot be had.
  void start() {
    const std::string url = pg_test::database_url();
    ASSERT_FALSE(url.empty()) << pg_test::kNoDatabaseUrl;
    auto created = pg::Pool::create(url, {});
    ASSERT_TRUE(created) << created.error().message;
    pool = *created;
  }
  std::unique_ptr<ListingRepository> listings() {
    return std::make_unique<PgListingRepository>(pool);
  }
  std::unique_ptr<NegotiationRepository> negotiations() {
    return std::make_unique<PgNegotiationRepository>(pool);
  }
  std::unique_ptr<ReservationRepository> reservations() {
    return std::make_unique<PgReservationRepository>(pool);
  }
  std::unique_ptr<ContactRevealRepository> contact_reveals() {
    return std::make_unique<PgContactRevealRepository>(pool);
  }
  std::shared_ptr<NegotiationRepository> reveal_negotiations() {
    return std::make_shared<PgNegotiationRepository>(pool);
  }
  // A releaser over the tables that the stores write.
  std::unique_ptr<LeaseReleaser> lease_releaser(std::shared_ptr<NegotiationRepository>,
                                                std::shared_ptr<ReservationRepository>) {
    return std::make_unique<PgLeaseReleaser>(pool);
  }
  // Stores the account's ids, names, count and status; its times are the server's.
  std::unique_ptr<SellerAccountRepository> seller_accounts(const SellerAccount& account) {
    auto connection = pool->acquire();
    EXPECT_TRUE(connection) << connection.error().message;
    if (connection) {
      const auto inserted = connection->execute(
          "INSERT INTO seller_accounts (seller_account_id, owner_id, display_name, trust_level, "
          "listings_created, status, created_at, updated_at) VALUES ($1, $2, $3, $4, $5, $6, "
          "now(), now())",
          {pg::Param::text(account.seller_account_id), pg::Param::text(account.owner_id),
           pg::Param::text(account.display_name), pg::Param::text(account.trust_level),
           pg::Param::int4(account.listings_created), pg::Param::text(account.status)});
      EXPECT_TRUE(inserted) << inserted.error().message;
    }
    return std::make_unique<PgSellerAccountRepository>(pool);
  }

  void add_listing(const std::string& listing_id) { pg_test::insert_listing(*pool, listing_id); }
  void add_negotiation(const std::string& negotiation_id, const std::string& listing_id) {
    pg_test::insert_negotiation(*pool, negotiation_id, listing_id);
    pg_test::insert_lease(*pool, negotiation_id, listing_id, "active");
  }

  // Expects `count` rows of `table` whose `column` holds `key`.
  void expect_rows(std::string_view table, std::string_view column, const std::string& key,
                   long count) {
    auto connection = pool->acquire();
    ASSERT_TRUE(connection) << connection.error().message;
    const auto rows = connection->execute(
        "SELECT 1 FROM " + std::string(table) + " WHERE " + std::string(column) + " = $1",
        {pg::Param::text(key)});
    ASSERT_TRUE(rows) << rows.error().message;
    EXPECT_EQ(rows->row_count(), count) << table;
  }

  std::shared_ptr<pg::Pool> pool;
};

using Backends = ::testing::Types<InMemoryBackend, PostgresBackend>;

// Names the typed tests after their back end: "NegotiationStoreContract/Postgres.…".
struct BackendName {
  template <class Backend>
  static std::string GetName(int) {
    return Backend::kName;
  }
};

}  // namespace repositories::test_support
