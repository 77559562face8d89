// The sidecar on the PostgreSQL back end: tools whose results live in the database beyond the
// process, and the start-up failures of a database that cannot be had. Needs the test server
// named by MARKETPLACE_TEST_DATABASE_URL (scripts/test sets it); without it these tests fail.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "e2e/support/discover_first_session.hpp"
#include "e2e/support/mcp_client.hpp"
#include "e2e/support/sidecar_process.hpp"
#include "e2e/support/tool_arguments.hpp"
#include "json/parse.hpp"
#include "json/write.hpp"

namespace e2e {
namespace {

using namespace std::chrono_literals;

std::string unique_text(std::string_view prefix) {
  static std::mt19937_64 random{std::random_device{}()};
  return std::string(prefix) + std::to_string(random());
}

// The text item of a successful tools/call result.
std::string success_text(const json::Value& response) {
  ToolText result = tool_text(response);
  if (result.is_error) {
    ADD_FAILURE() << "not a success: " << json::to_compact(response);
    return {};
  }
  return std::move(result.text);
}

class PostgresBackend : public ::testing::Test {
 protected:
  void SetUp() override {
    url_ = test_database_url();
    ASSERT_FALSE(url_.empty()) << "MARKETPLACE_TEST_DATABASE_URL is not set: these tests need "
                                  "the test PostgreSQL server (scripts/pg start DIR)";
  }

  std::string url_;
};

TEST_F(PostgresBackend, AClientThatProbesWithServerDiscoverFallsBackToInitialize) {
  const std::string owner = unique_text("acct-discover-");
  expect_discover_first_session(
      {{"MARKETPLACE_MCP_DATABASE_URL", url_},
       {"DATABASE_MAX_CONNECTIONS", "4"},
       {"MARKETPLACE_MCP_CLAIMS_JSON",
        R"({"sub":"seller-1","roles":["seller_listing_writer"],"scopes":["listing:create"],)"
        R"("seller_account_id":")" +
            owner + R"("})"}},
      owner);
}

TEST_F(PostgresBackend, ANegotiationOpenedInOneProcessIsReadByTheNext) {
  // A seller of its own, so that no seller account row of another test applies to it.
  const std::string owner = unique_text("acct-e2e-");
  const Environment environment = {
      {"MARKETPLACE_MCP_DATABASE_URL", "  " + url_ + "  "},
      {"DATABASE_MAX_CONNECTIONS", "4"},
      {"MARKETPLACE_MCP_CLAIMS_JSON",
       R"({"sub":"trader-1","roles":["buyer_negotiator","seller_listing_writer"],)"
       R"("scopes":["listing:create","listing:read","negotiation:create","negotiation:read"],)"
       R"("seller_account_id":")" +
           owner + R"(","buyer_agent_id":"agent-1"})"}};

  std::string negotiation_id;
  std::string opened_text;
  {
    McpClient client(environment);
    client.handshake();
    const std::string listing_text = success_text(
        client.call_tool("create_listing", berlin_laptop_arguments(unique_text("create-"), owner)));
    const json::Value listing = json::parse(listing_text).value();
    const std::string listing_id = listing.find("listing_id")->as_string();
    EXPECT_TRUE(listing_id.starts_with("lst_")) << listing_text;

    opened_text = success_text(client.call_tool(
        "open_negotiation", json::Object{{"listing_id", listing_id},
                                         {"buyer_agent_id", "agent-1"},
                                         {"offer_currency", "EUR"},
                                         {"offer_amount", 900.0},
                                         {"idempotency_key", unique_text("open-")}}));
    const json::Value opened = json::parse(opened_text).value();
    negotiation_id = opened.find("negotiation_id")->as_string();
    EXPECT_EQ(negotiation_id, "neg_" + listing_id);
    EXPECT_EQ(opened.find("status")->as_string(), "reserved");
    EXPECT_TRUE(opened.find("reservation_lease_id")->as_string().starts_with("lease_"));

    // The clock's text and the row's UTC text agree, so the read gives the same text.
    EXPECT_EQ(success_text(client.call_tool("get_negotiation_status",
                                            json::Object{{"negotiation_id", negotiation_id}})),
              opened_text);
    client.process().close_input();
    EXPECT_EQ(client.process().wait_exit(), 0);
    EXPECT_EQ(client.process().stderr_text(), "");
  }

  McpClient next(environment);
  next.handshake();
  EXPECT_EQ(success_text(next.call_tool("get_negotiation_status",
                                        json::Object{{"negotiation_id", negotiation_id}})),
            opened_text);
}

TEST_F(PostgresBackend, ADatabaseThatCannotBeHadEndsStartUpWithOneLineAndNoPassword) {
  // The test server's URL with a password and a database that does not exist: the server
  // answers and refuses at once.
  const auto at = url_.find('@');
  const auto slash = url_.rfind('/');
  ASSERT_TRUE(at != std::string::npos && slash != std::string::npos && slash > at) << url_;
  const std::string refused =
      url_.substr(0, at) + ":s3cret" + url_.substr(at, slash - at) + "/no_such_database";

  struct Case {
    const char* name;
    Environment environment;
    std::string text;  // the whole line, or its beginning when `prefix_only`
    bool prefix_only;
  };
  const std::string claims = R"({"sub":"e2e"})";
  const std::vector<Case> cases = {
      {"a URL that libpq refuses",
       {{"MARKETPLACE_MCP_DATABASE_URL",
         "postgresql://admin:s3cret@localhost/db?no_such_option=1"}},
       "error with configuration: ",
       true},
      {"a server that refuses the connection",
       {{"MARKETPLACE_MCP_DATABASE_URL", refused}},
       "error returned from database: ",
       true},
      // Nothing listens on port 1: the pool tries until its 30-second acquire time-out.
      {"a server that cannot be reached",
       {{"MARKETPLACE_MCP_DATABASE_URL", "postgresql://admin:s3cret@127.0.0.1:1/db"}},
       "pool timed out while waiting for an open connection",
       false},
      {"a pool of no connections",
       {{"MARKETPLACE_MCP_DATABASE_URL", url_}, {"DATABASE_MAX_CONNECTIONS", "0"}},
       "DATABASE_MAX_CONNECTIONS must be at least 1: a connection pool needs room for one "
       "connection",
       false},
  };
  // All at once, so that the test waits for the time-out only once.
  std::vector<std::unique_ptr<SidecarProcess>> processes;
  for (const Case& c : cases) {
    Environment environment = c.environment;
    environment.emplace_back("MARKETPLACE_MCP_CLAIMS_JSON", claims);
    processes.push_back(std::make_unique<SidecarProcess>(environment));
  }
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SidecarProcess& sidecar = *processes[i];
    SCOPED_TRACE(c.name);
    EXPECT_EQ(sidecar.wait_exit(60s), 1);
    EXPECT_EQ(sidecar.read_rest(1s), "");
    const std::string error = sidecar.stderr_text();
    ASSERT_TRUE(error.ends_with('\n')) << error;
    const std::string line = error.substr(0, error.size() - 1);
    EXPECT_EQ(line.find('\n'), std::string::npos) << error;
    if (c.prefix_only) {
      EXPECT_TRUE(line.starts_with(c.text)) << line;
    } else {
      EXPECT_EQ(line, c.text);
    }
    EXPECT_EQ(line.find("s3cret"), std::string::npos) << line;
  }
}

}  // namespace
}  // namespace e2e
