#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "json/parse.hpp"
#include "pg/param.hpp"
#include "pg/pool.hpp"
#include "pg/result.hpp"
#include "pg/support/database_fixture.hpp"
#include "pg/transaction.hpp"

namespace {

using pg_test::DatabaseTest;

class Rows : public DatabaseTest {
 protected:
  void SetUp() override {
    DatabaseTest::SetUp();
    if (HasFatalFailure()) return;
    pool_ = make_pool();
    ASSERT_TRUE(pool_);
  }

  pg::PooledConnection connection() {
    auto connection = pool_->acquire();
    EXPECT_TRUE(connection.has_value()) << connection.error().message;
    return std::move(*connection);
  }

  void TearDown() override {
    if (!mood_.empty()) static_cast<void>(connection().execute("DROP TYPE public." + mood_));
  }

  std::shared_ptr<pg::Pool> pool_;
  std::string mood_;  // an enumeration type a test created
};

constexpr std::string_view kSampleRow =
    "SELECT 'a'::text AS t, 'b'::varchar AS v, 'c'::char(3) AS c, 'n'::name AS n, "
    "1.5::float8 AS d, 9223372036854775807::int8 AS big, (-5)::int4 AS i, true AS b, "
    "'{\"b\": 1, \"a\": [2.5, \"x\"]}'::jsonb AS jb, '[1]'::json AS j, NULL::text AS null_text, "
    "1.5::numeric AS num, 7::int2 AS small";

TEST_F(Rows, TypedReadsAcceptTheirSqlTypes) {
  auto connection = this->connection();
  const auto result = connection.execute(kSampleRow);
  ASSERT_TRUE(result) << result.error().message;
  const pg::Row row = result->row(0);

  EXPECT_EQ(row.required<std::string>("t").value(), "a");
  EXPECT_EQ(row.required<std::string>("v").value(), "b");
  EXPECT_EQ(row.required<std::string>("n").value(), "n");
  EXPECT_EQ(row.required<std::string>("c").value(), "c  ");
  EXPECT_EQ(row.required<double>("d").value(), 1.5);
  EXPECT_EQ(row.required<std::int64_t>("big").value(), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(row.required<std::int32_t>("i").value(), -5);
  EXPECT_EQ(row.required<bool>("b").value(), true);
  EXPECT_EQ(row.required<json::Value>("jb").value(),
            json::parse(R"({"a":[2.5,"x"],"b":1})").value());
  EXPECT_EQ(row.required<json::Value>("j").value(), json::parse("[1]").value());
  EXPECT_EQ(row.optional<std::string>("null_text").value(), std::nullopt);
  EXPECT_EQ(row.optional<std::string>("t").value(), "a");
}

TEST_F(Rows, FailedReadsSayWhy) {
  auto connection = this->connection();
  const auto result = connection.execute(kSampleRow);
  ASSERT_TRUE(result) << result.error().message;
  const pg::Row row = result->row(0);

  struct Case {
    const char* what;
    pg::Expected<std::optional<std::string>> optional_read;
    pg::Expected<std::string> required_read;
    std::string message;
  };
  // Required and optional reads fail alike, except on NULL.
  const auto text_case = [&](const char* what, const char* column, std::string message) {
    return Case{what, row.optional<std::string>(column), row.required<std::string>(column),
                std::move(message)};
  };
  const Case cases[] = {
      text_case("missing column", "nope", "no column \"nope\" in the result"),
      text_case("another type", "jb", "column \"jb\" of SQL type jsonb cannot be read as text"),
      text_case("numeric as text", "num",
                "column \"num\" of SQL type numeric cannot be read as text"),
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_FALSE(c.optional_read);
    EXPECT_EQ(c.optional_read.error().message, c.message);
    ASSERT_FALSE(c.required_read);
    EXPECT_EQ(c.required_read.error().message, c.message);
  }

  EXPECT_EQ(row.required<std::string>("null_text").error().message,
            "column \"null_text\" is NULL, where a value is required");
  // Each numeric read takes exactly its own type.
  EXPECT_EQ(row.required<std::int64_t>("i").error().message,
            "column \"i\" of SQL type integer cannot be read as bigint");
  EXPECT_EQ(row.required<std::int32_t>("small").error().message,
            "column \"small\" of SQL type smallint cannot be read as integer");
  EXPECT_EQ(row.required<double>("num").error().message,
            "column \"num\" of SQL type numeric cannot be read as double precision");
  EXPECT_EQ(row.required<bool>("t").error().message,
            "column \"t\" of SQL type text cannot be read as boolean");

  // Lenient reads turn every failure into none.
  EXPECT_EQ(row.lenient<std::string>("nope"), std::nullopt);
  EXPECT_EQ(row.lenient<std::string>("null_text"), std::nullopt);
  EXPECT_EQ(row.lenient<double>("num"), std::nullopt);
  EXPECT_EQ(row.lenient<double>("d"), 1.5);
}

TEST_F(Rows, CitextReadsAsTextWhenTheDatabaseHasIt) {
  auto connection = this->connection();
  const auto available = connection.execute(
      "SELECT count(*)::int8 AS n FROM pg_available_extensions "
      "WHERE name = 'citext'");
  ASSERT_TRUE(available) << available.error().message;
  if (available->row(0).required<std::int64_t>("n").value() == 0) return;
  // CREATE EXTENSION of concurrent test processes can race; the loser just retries.
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (connection.execute("CREATE EXTENSION IF NOT EXISTS citext")) break;
  }
  // The citext type is looked up when a connection opens: use a new pool.
  auto fresh = make_pool()->acquire();
  ASSERT_TRUE(fresh) << fresh.error().message;
  const auto result = fresh->execute("SELECT 'MiXed'::citext AS name");
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(result->row(0).required<std::string>("name").value(), "MiXed");
}

TEST_F(Rows, ATextTypeCreatedAfterTheSessionOpenedIsLearntAndTheOthersStayRefused) {
  {
    auto connection = this->connection();
    // CREATE EXTENSION of concurrent test processes can race; the loser just retries.
    for (int attempt = 0; attempt < 3; ++attempt) {
      if (connection.execute("CREATE EXTENSION IF NOT EXISTS citext SCHEMA public")) break;
    }
    const std::string mood = pg_test::unique_id("mood");
    ASSERT_TRUE(connection.execute("CREATE TYPE public." + mood + " AS ENUM ('calm')"));
    mood_ = mood;
  }
  // A session whose search path leaves out the schema of citext cannot name the type when it
  // opens, just as a session opened before the extension was created: to it, citext is a type
  // it has not seen yet.
  auto pool = pg::Pool::create(url_ + (url_.find('?') == std::string::npos ? "?" : "&") +
                                   "options=-csearch_path%3Dpg_catalog",
                               {.max_connections = 1});
  ASSERT_TRUE(pool) << pool.error().message;
  auto connection = (*pool)->acquire();
  ASSERT_TRUE(connection) << connection.error().message;
  const std::string sql =
      "SELECT 'MiXed'::public.citext AS name, '7'::public.citext AS seven, 'calm'::public." +
      mood_ + " AS mood";
  for (int run = 0; run < 2; ++run) {  // the first run prepares, the second reuses
    SCOPED_TRACE(run);
    const std::uint64_t before = (*pool)->exchanges();
    const auto result = connection->execute(sql);
    ASSERT_TRUE(result) << result.error().message;
    // Each type is looked up once, on the first run: the second is one exchange.
    if (run == 1) {
      EXPECT_EQ((*pool)->exchanges() - before, 1u);
    }
    const pg::Row row = result->row(0);
    EXPECT_EQ(row.required<std::string>("name").value(), "MiXed");
    // Every other read keeps to its own type; a type that is not text stays refused as text.
    const auto refused = [](const auto& read) {
      return read ? std::string("accepted") : read.error().message;
    };
    EXPECT_THAT(refused(row.required<std::int32_t>("seven")),
                testing::MatchesRegex("column \"seven\" of SQL type type oid [0-9]+ cannot be "
                                      "read as integer"));
    EXPECT_THAT(refused(row.required<std::int64_t>("seven")), testing::EndsWith("as bigint"));
    EXPECT_THAT(refused(row.required<double>("seven")), testing::EndsWith("as double precision"));
    EXPECT_THAT(refused(row.required<bool>("seven")), testing::EndsWith("as boolean"));
    EXPECT_THAT(refused(row.required<std::string>("mood")),
                testing::MatchesRegex("column \"mood\" of SQL type type oid [0-9]+ cannot be "
                                      "read as text"));
  }
}

TEST_F(Rows, ALookupOfATypeThatFailsInsideATransactionFailsTheStatement) {
  auto connection = this->connection();
  const std::string mood = pg_test::unique_id("mood");
  ASSERT_TRUE(connection.execute("CREATE TYPE public." + mood + " AS ENUM ('calm')"));
  mood_ = mood;
  // The first read looks its type up and so prepares the lookup; then the session loses its
  // prepared statements, as behind a pooler, and the lookup of the array type meets that in
  // the middle of a transaction, which the failure aborts.
  ASSERT_TRUE(connection.execute("SELECT 'calm'::public." + mood + " AS mood"));
  ASSERT_TRUE(connection.execute("DEALLOCATE ALL"));
  auto transaction = pg::Transaction::begin(std::move(connection));
  ASSERT_TRUE(transaction) << transaction.error().message;
  const auto read = transaction->execute("SELECT ARRAY['calm']::public." + mood + "[] AS moods");
  // Reported as done, the statement would leave its caller writing on, and committing, in a
  // transaction the server has already given up.
  EXPECT_FALSE(read);
  // Nothing of the transaction took effect: it can run again from its start.
  EXPECT_TRUE(transaction->lost_to_stale_statement());
}

TEST_F(Rows, ParametersRoundTripByTheirTypes) {
  auto connection = this->connection();
  const json::Value document = json::parse(R"({"k":["é\"\\",1.25,-3,null,true]})").value();
  const std::vector<pg::Param> params = {
      pg::Param::text("grüße 'quoted' \"double\" \\ back"),
      pg::Param::float8(0.1),
      pg::Param::float8(-1e300),
      pg::Param::float8(std::numeric_limits<double>::quiet_NaN()),
      pg::Param::float8(-std::numeric_limits<double>::infinity()),
      pg::Param::int8(std::numeric_limits<std::int64_t>::min()),
      pg::Param::int4(std::numeric_limits<std::int32_t>::min()),
      pg::Param::boolean(false),
      pg::Param::jsonb(document),
      pg::Param::text(std::optional<std::string>()),
      pg::Param::float8(std::optional<double>()),
      pg::Param::int4(std::optional<std::int32_t>()),
      pg::Param::jsonb(std::optional<json::Value>()),
  };
  const auto result = connection.execute(
      "SELECT $1 AS t, $2 AS d1, $3 AS d2, $4 AS d3, $5 AS d4, $6 AS big, $7 AS i, $8 AS b, "
      "$9 AS jb, $10 AS nt, $11 AS nd, $12 AS ni, $13 AS nj, pg_typeof($10)::text AS nt_type, "
      "pg_typeof($13)::text AS nj_type",
      params);
  ASSERT_TRUE(result) << result.error().message;
  const pg::Row row = result->row(0);
  EXPECT_EQ(row.required<std::string>("t").value(), "grüße 'quoted' \"double\" \\ back");
  EXPECT_EQ(row.required<double>("d1").value(), 0.1);
  EXPECT_EQ(row.required<double>("d2").value(), -1e300);
  EXPECT_TRUE(std::isnan(row.required<double>("d3").value()));
  EXPECT_EQ(row.required<double>("d4").value(), -std::numeric_limits<double>::infinity());
  EXPECT_EQ(row.required<std::int64_t>("big").value(), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(row.required<std::int32_t>("i").value(), std::numeric_limits<std::int32_t>::min());
  EXPECT_EQ(row.required<bool>("b").value(), false);
  EXPECT_EQ(row.required<json::Value>("jb").value(), document);
  EXPECT_EQ(row.optional<std::string>("nt").value(), std::nullopt);
  EXPECT_EQ(row.optional<double>("nd").value(), std::nullopt);
  EXPECT_EQ(row.optional<std::int32_t>("ni").value(), std::nullopt);
  EXPECT_EQ(row.optional<json::Value>("nj").value(), std::nullopt);
  // NULLs keep their declared types.
  EXPECT_EQ(row.required<std::string>("nt_type").value(), "text");
  EXPECT_EQ(row.required<std::string>("nj_type").value(), "jsonb");
}

TEST_F(Rows, TextWithNulByteIsRefusedBeforeItIsSent) {
  auto connection = this->connection();
  const std::string with_nul("before\0after", 12);
  const auto refused = connection.execute("SELECT $1 AS t", {pg::Param::text(with_nul)});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message,
            "parameter $1 holds a NUL byte, which PostgreSQL cannot store in text");
  // Nothing went out: the connection is still in step.
  const auto next = connection.execute("SELECT $1 AS t", {pg::Param::text("after")});
  ASSERT_TRUE(next) << next.error().message;
  EXPECT_EQ(next->row(0).required<std::string>("t").value(), "after");
}

TEST_F(Rows, SessionsRunInIsoDatesAndUtc) {
  auto connection = this->connection();
  const auto result = connection.execute(
      "SELECT current_setting('DateStyle') AS date_style, current_setting('TimeZone') AS zone, "
      "'2026-03-01 10:00:00.5+02'::timestamptz::text AS stamp");
  ASSERT_TRUE(result) << result.error().message;
  const pg::Row row = result->row(0);
  EXPECT_EQ(row.required<std::string>("date_style").value().substr(0, 3), "ISO");
  EXPECT_EQ(row.required<std::string>("zone").value(), "UTC");
  EXPECT_EQ(row.required<std::string>("stamp").value(), "2026-03-01 08:00:00.5+00");
}

TEST_F(Rows, ServerErrorsCarryTheServerMessageOnOneLine) {
  auto connection = this->connection();
  const auto missing = connection.execute("SELECT * FROM no_such_table");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message,
            "error returned from database: relation \"no_such_table\" does not exist");

  const auto raised = connection.execute("DO $$ BEGIN RAISE EXCEPTION E'first\\nsecond'; END $$");
  ASSERT_FALSE(raised);
  EXPECT_EQ(raised.error().message, "error returned from database: first second");

  // The connection stays usable after a failed statement.
  EXPECT_TRUE(connection.execute("SELECT 1"));
}

TEST_F(Rows, NoticesAreSilenced) {
  auto connection = this->connection();
  ::testing::internal::CaptureStderr();
  const auto result = connection.execute("DO $$ BEGIN RAISE NOTICE 'a notice'; END $$");
  const std::string written = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(written, "");
}

}  // namespace
