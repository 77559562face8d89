#pragma once
// The back ends that the stores' contract tests run over: the in-memory stores, and the
// PostgreSQL stores on the test database. Without MARKETPLACE_TEST_DATABASE_URL the PostgreSQL
// tests fail; they never skip. Each test works on rows of its own (pg_test::unique_id), since
// test processes share the database.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "pg/pool.hpp"
#include "pg/support/database_fixture.hpp"
#include "repositories/memory/in_memory_negotiation_repository.hpp"
#include "repositories/postgres/pg_negotiation_repository.hpp"

namespace repositories::test_support {

struct InMemoryBackend {
  static constexpr const char* kName = "InMemory";

  void start() {}
  std::unique_ptr<NegotiationRepository> negotiations() {
    return std::make_unique<InMemoryNegotiationRepository>();
  }
};

struct PostgresBackend {
  static constexpr const char* kName = "Postgres";

  // Fails the test when the database cannot be had.
  void start() {
    const std::string url = pg_test::database_url();
    ASSERT_FALSE(url.empty()) << pg_test::kNoDatabaseUrl;
    auto created = pg::Pool::create(url, {});
    ASSERT_TRUE(created) << created.error().message;
    pool = *created;
  }
  std::unique_ptr<NegotiationRepository> negotiations() {
    return std::make_unique<PgNegotiationRepository>(pool);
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
