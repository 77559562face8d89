#pragma once
// Tests against the real test database named by MARKETPLACE_TEST_DATABASE_URL. A test without
// it fails (it never skips): the test script always starts a server and sets the variable.
// Tests of many processes share the database at once, so every test works on rows of its own
// (see unique_id) and never assumes a table is empty.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "pg/pool.hpp"

namespace pg_test {

// MARKETPLACE_TEST_DATABASE_URL, or empty.
std::string database_url();

// Why a test that needs the database fails when the variable is not set.
inline constexpr std::string_view kNoDatabaseUrl =
    "MARKETPLACE_TEST_DATABASE_URL is not set: these tests need a PostgreSQL server with "
    "tests/pg/schema.sql loaded (scripts/pg start DIR writes its URL to DIR/url)";

// `prefix` followed by a text that no other test run uses.
std::string unique_id(std::string_view prefix);

class DatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override;

  // A pool on the test database. With an application name, its connections carry that name,
  // so a test can count them in pg_stat_activity.
  std::shared_ptr<pg::Pool> make_pool(pg::PoolSettings settings = {},
                                      std::string_view application_name = {}) const;

  // A pool of its own for statements that set the scene (locks, counts, rows).
  pg::Pool& helper_pool();

  // The server process of a connection.
  static std::int32_t backend_pid(pg::PooledConnection& connection);

  // Waits (up to a few seconds) until no session waits for a row that the session `holder_pid`
  // has locked; false if one still does. An abandoned statement is cancelled just after its
  // caller goes on; the server may take a moment to act on the request. A session that waits on
  // the holder's lock of a whole table is not counted: tests running beside this one lock the
  // shared tables for a while, and would otherwise wait on the holder as the holder waits here.
  bool no_one_waits_on(std::int32_t holder_pid);

  std::string url_;

 private:
  std::shared_ptr<pg::Pool> helper_;
};

}  // namespace pg_test
