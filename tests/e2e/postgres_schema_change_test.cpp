// An operator changes the schema under running sidecars: every tool goes on working without a
// restart through a change of a column's type that the reads take, and serves again without one
// once a change that the statements cannot follow is undone. The change runs on tables of the
// test's own, in a schema that the sidecars' sessions find first on their search path, so that
// other tests on the shared server never see it.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/support/marketplace_round.hpp"
#include "e2e/support/sidecar_process.hpp"
#include "pg/pool.hpp"

namespace e2e {
namespace {

// The statements of the test schema, without their comments.
std::vector<std::string> schema_statements() {
  std::ifstream file(MP_SOURCE_DIR "/tests/pg/schema.sql");
  std::string text;
  for (std::string line; std::getline(file, line);) {
    text += line.substr(0, line.find("--"));
    text += '\n';
  }
  std::vector<std::string> statements;
  std::istringstream split(text);
  for (std::string statement; std::getline(split, statement, ';');) {
    if (statement.find_first_not_of(" \n") != std::string::npos) statements.push_back(statement);
  }
  return statements;
}

class PostgresSchemaChange : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string url = test_database_url();
    ASSERT_FALSE(url.empty()) << "MARKETPLACE_TEST_DATABASE_URL is not set: these tests need "
                                 "the test PostgreSQL server (scripts/pg start DIR)";
    schema_ = "schema_change_" + std::to_string(std::random_device{}());
    // The test's schema comes first on the path, before public, whose tables of the same names
    // the sidecar must not reach.
    url_ = url + (url.find('?') == std::string::npos ? "?" : "&") + "options=-csearch_path%3D" +
           schema_ + "%2Cpublic";
    auto pool = pg::Pool::create(url_, {.max_connections = 1});
    ASSERT_TRUE(pool) << pool.error().message;
    pool_ = *pool;
    ASSERT_TRUE(run("CREATE SCHEMA " + schema_));
    const std::vector<std::string> statements = schema_statements();
    ASSERT_FALSE(statements.empty());
    for (const std::string& statement : statements) ASSERT_TRUE(run(statement));
  }

  void TearDown() override {
    if (pool_) static_cast<void>(run("DROP SCHEMA IF EXISTS " + schema_ + " CASCADE"));
  }

  bool run(const std::string& sql) {
    auto connection = pool_->acquire();
    if (!connection) {
      ADD_FAILURE() << connection.error().message;
      return false;
    }
    const auto result = connection->execute(sql);
    if (!result) ADD_FAILURE() << sql << ": " << result.error().message;
    return result.has_value();
  }

  std::string schema_;
  std::string url_;
  std::shared_ptr<pg::Pool> pool_;
};

TEST_F(PostgresSchemaChange, EveryToolWorksAfterAColumnTypeChange) {
  MarketplaceRound round(url_);
  const MarketplaceRound::Outcome warm = round.run();
  ASSERT_TRUE(warm.failed_once.empty() && warm.wrong.empty())
      << ::testing::PrintToString(warm.failed_once) << ::testing::PrintToString(warm.wrong);

  // A column that a statement of the round returns, of each table the round reads or writes in
  // a transaction (the moves of a negotiation, a lease's creation, a reveal's request), and of
  // the listings, which it reads on their own.
  struct Case {
    const char* table;
    const char* column;
  };
  for (const Case& c :
       {Case{"listings", "description"}, Case{"negotiations", "offer_currency"},
        Case{"reservation_leases", "reserved_by"}, Case{"contact_reveals", "buyer_agent_id"}}) {
    for (const char* type : {"varchar(4000)", "text"}) {
      SCOPED_TRACE(std::string(c.table) + "." + c.column + " to " + type);
      ASSERT_TRUE(run(std::string("ALTER TABLE ") + c.table + " ALTER COLUMN " + c.column +
                      " TYPE " + type));
      // The round's connections still hold the statements prepared before the change.
      const MarketplaceRound::Outcome changed = round.run();
      EXPECT_TRUE(changed.failed_once.empty()) << ::testing::PrintToString(changed.failed_once);
      EXPECT_TRUE(changed.wrong.empty()) << ::testing::PrintToString(changed.wrong);
    }
  }
}

TEST_F(PostgresSchemaChange, CallsFailWhileAColumnIsOutOfReachAndServeAgainOnceItIsUndone) {
  MarketplaceRound round(url_);
  const MarketplaceRound::Outcome warm = round.run();
  ASSERT_TRUE(warm.failed_once.empty() && warm.wrong.empty())
      << ::testing::PrintToString(warm.failed_once) << ::testing::PrintToString(warm.wrong);
  ASSERT_TRUE(run("CREATE TYPE item_condition AS ENUM ('new', 'used')"));

  // Changes that the statements cannot follow: a type the reads do not take, a type the
  // insert's text does not convert to, a column under another name. The failure names the
  // column, no call answers wrongly, and the same sidecars serve again once the change is undone.
  struct Case {
    const char* change;
    const char* undo;
    const char* column;
  };
  for (const Case& c : {
           Case{"ALTER TABLE listings ALTER COLUMN quantity TYPE bigint",
                "ALTER TABLE listings ALTER COLUMN quantity TYPE integer", "quantity"},
           Case{"ALTER TABLE negotiations ALTER COLUMN latest_offer_amount TYPE numeric",
                "ALTER TABLE negotiations ALTER COLUMN latest_offer_amount TYPE double precision",
                "latest_offer_amount"},
           Case{"ALTER TABLE listings ALTER COLUMN condition TYPE item_condition "
                "USING condition::item_condition",
                "ALTER TABLE listings ALTER COLUMN condition TYPE text", "condition"},
           Case{"ALTER TABLE listings RENAME COLUMN seller_notes TO notes",
                "ALTER TABLE listings RENAME COLUMN notes TO seller_notes", "seller_notes"},
       }) {
    SCOPED_TRACE(c.change);
    ASSERT_TRUE(run(c.change));
    const MarketplaceRound::Outcome changed = round.run();
    ASSERT_FALSE(changed.failed_once.empty());
    EXPECT_NE(changed.failed_once.front().find(c.column), std::string::npos)
        << changed.failed_once.front();
    EXPECT_TRUE(changed.wrong.empty()) << ::testing::PrintToString(changed.wrong);

    ASSERT_TRUE(run(c.undo));
    const MarketplaceRound::Outcome undone = round.run();
    EXPECT_TRUE(undone.failed_once.empty()) << ::testing::PrintToString(undone.failed_once);
    EXPECT_TRUE(undone.wrong.empty()) << ::testing::PrintToString(undone.wrong);
  }
}

TEST_F(PostgresSchemaChange, ListingReadsGoOnWhenTheCityTurnsCitext) {
  MarketplaceRound round(url_);
  const MarketplaceRound::Outcome warm = round.run();
  ASSERT_TRUE(warm.failed_once.empty() && warm.wrong.empty())
      << ::testing::PrintToString(warm.failed_once) << ::testing::PrintToString(warm.wrong);

  // The sidecars' sessions do not search the schema of the extension, so they know nothing of
  // citext when they open: as sessions opened before the extension was created. CREATE
  // EXTENSION of concurrent test processes can race; the loser just retries.
  bool created = false;
  for (int attempt = 0; attempt < 3 && !created; ++attempt) {
    auto connection = pool_->acquire();
    ASSERT_TRUE(connection) << connection.error().message;
    created =
        connection->execute("CREATE EXTENSION IF NOT EXISTS citext SCHEMA public").has_value();
  }
  ASSERT_TRUE(created);
  for (const char* type : {"public.citext", "text"}) {
    SCOPED_TRACE(type);
    ASSERT_TRUE(run("ALTER TABLE listings ALTER COLUMN city TYPE " + std::string(type)));
    const MarketplaceRound::Outcome changed = round.run();
    EXPECT_TRUE(changed.failed_once.empty()) << ::testing::PrintToString(changed.failed_once);
    EXPECT_TRUE(changed.wrong.empty()) << ::testing::PrintToString(changed.wrong);
  }
}

}  // namespace
}  // namespace e2e
