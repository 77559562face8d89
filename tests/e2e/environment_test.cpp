// Configuration from the environment as the running sidecar applies it.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/support/mcp_client.hpp"
#include "e2e/support/sidecar_process.hpp"

namespace e2e {
namespace {

// Valid claims for every case, so that start-up gets past them and the setting under test decides
// the outcome.
const std::pair<std::string, std::string> kClaims = {"MARKETPLACE_MCP_CLAIMS_JSON",
                                                     R"({"sub":"e2e"})"};

// Gives an empty string when a member is missing or no string, so the caller's comparison fails
// with a readable difference instead of following a null pointer.
std::string instructions_of(const json::Value& initialize_response) {
  const json::Value* result = initialize_response.find("result");
  const json::Value* instructions = result ? result->find("instructions") : nullptr;
  return instructions && instructions->is_string() ? instructions->as_string() : "";
}

TEST(Environment, ToolTimeoutShownInTheInstructions) {
  struct Case {
    std::optional<std::string> value;
    std::string shown;
  };
  // A leading plus and leading zeros are accepted and vanish in the shown number. The largest
  // unsigned 64-bit value passes; one more falls back to 10000, as do units, blanks, a minus sign
  // and bytes that are not UTF-8.
  const std::vector<Case> cases = {
      {std::nullopt, "10000"},
      {"1500", "1500"},
      {"0", "0"},
      {"+25", "25"},
      {"0025", "25"},
      {"18446744073709551615", "18446744073709551615"},
      {"18446744073709551616", "10000"},
      {"10s", "10000"},
      {"10000 ", "10000"},
      {"-1", "10000"},
      {"", "10000"},
      {"15\xff", "10000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value.value_or("(unset)"));
    Environment environment = {kClaims};
    if (c.value) environment.emplace_back("MCP_TOOL_TIMEOUT_MS", *c.value);
    McpClient client(environment);
    EXPECT_EQ(instructions_of(client.handshake()),
              "Marketplace desktop MCP sidecar. Tool execution timeout: " + c.shown +
                  "ms. Use MCP_TOOL_TIMEOUT_MS env var to configure.");
  }
}

// Blank includes Unicode spaces such as U+00A0 and U+3000, and a URL that is not UTF-8 counts as
// unset.
TEST(Environment, BlankOrUnreadableDatabaseUrlSelectsMemory) {
  // DATABASE_MAX_CONNECTIONS=0 would stop start-up if it were read: without a database URL it
  // is not.
  for (const std::string url : {"", "   ", " \t\n", "\u00a0\u3000\u2028", "postgres://x\xff"}) {
    SCOPED_TRACE(url);
    McpClient client(
        {kClaims, {"MARKETPLACE_MCP_DATABASE_URL", url}, {"DATABASE_MAX_CONNECTIONS", "0"}});
    client.handshake();
    // An answered ping shows that the sidecar serves, not merely that it started.
    EXPECT_EQ(client.request("ping").find("result") != nullptr, true);
    client.process().close_input();
    EXPECT_EQ(client.process().wait_exit(), 0);
    EXPECT_EQ(client.process().stderr_text(), "");
  }
}

TEST(Environment, ZeroMaxConnectionsIsRefusedWithADatabaseUrl) {
  for (const std::string zero : {"0", "+0", "000"}) {
    SCOPED_TRACE(zero);
    // The blanks around the URL do not make it count as unset, so the connection limit is read and
    // refused.
    SidecarProcess sidecar({kClaims,
                            {"MARKETPLACE_MCP_DATABASE_URL", "  postgres://u:pw@127.0.0.1:1/db\t"},
                            {"DATABASE_MAX_CONNECTIONS", zero}});
    EXPECT_EQ(sidecar.wait_exit(), 1);
    const std::string text = sidecar.stderr_text();
    EXPECT_TRUE(text.starts_with("DATABASE_MAX_CONNECTIONS must be at least 1")) << text;
    // "pw" is the password within the URL, which the message must not repeat.
    EXPECT_EQ(text.find("pw"), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace e2e
