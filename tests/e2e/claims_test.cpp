// Where the caller's claims come from, and how start-up reports claims it cannot take.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/support/mcp_client.hpp"
#include "e2e/support/sidecar_process.hpp"

namespace e2e {
namespace {

// The expected texts are whole standard error outputs, newline included, because the tests compare
// for equality and so also catch extra lines.
constexpr const char* kMissing =
    "missing MARKETPLACE_MCP_CLAIMS_JSON; pass explicit launcher claims or set "
    "MARKETPLACE_MCP_ALLOW_DEV_CLAIMS=1 for local smoke tests\n";
constexpr const char* kDevNotice =
    "MARKETPLACE_MCP_ALLOW_DEV_CLAIMS=1; using built-in dev claims\n";
constexpr const char* kAgentNotice = "using MARKETPLACE_API_KEY for MCP agent auth\n";
// Only the start of a line: each refusal case appends the parser's message, its position and the
// newline.
constexpr const char* kInvalid = "invalid MARKETPLACE_MCP_CLAIMS_JSON payload: ";

constexpr const char* kAgentKey = "secret-agent-key";
// SHA-256 of kAgentKey and of three blanks.
constexpr const char* kAgentKeyDigest =
    "bb0d5fc9a41bdbf5197b173ecebe63cae12f58d3aa11027ec839750878bd7eea";
constexpr const char* kBlanksDigest =
    "0aad7da77d2ed59c396c99a74e49f3a4524dcdbcb5163251b1433d640247aeb4";

// Starts the sidecar, completes the handshake and ends serving; returns standard error.
std::string stderr_of_serving(const Environment& environment) {
  // A finished handshake shows that the claims were accepted. Closing the input then ends serving
  // with exit code 0, and standard error is taken after the exit so that it is complete.
  McpClient client(environment);
  client.handshake();
  client.process().close_input();
  EXPECT_EQ(client.process().wait_exit(), 0);
  return client.process().stderr_text();
}

// Starts the sidecar without ever writing to it: a claims failure must end it before it reads.
std::string stderr_of_refusal(const Environment& environment) {
  // Exit code 1 with nothing to read back shows that the refusal comes before any protocol output;
  // a sidecar that waited for input first would not exit here, since none is sent.
  SidecarProcess sidecar(environment);
  EXPECT_EQ(sidecar.wait_exit(), 1);
  EXPECT_EQ(sidecar.read_rest(), "");
  return sidecar.stderr_text();
}

// Each case names the variables set and the full notice expected. Claims JSON is taken silently;
// the dev switch and the agent key each announce themselves with one line.
TEST(Claims, AcceptedSourcesAndTheirNotices) {
  struct Case {
    const char* name;
    Environment environment;
    std::string notice;
  };
  // The cases also fix the order of the sources: agent key, then claims JSON, then dev switch. In
  // the agent key case the claims JSON is deliberately unparsable, so reading it at all would end
  // start-up. An empty key counts as unset and lets the dev switch decide, while three blanks are
  // a key like any other and are checked against their digest.
  const std::vector<Case> cases = {
      {"claims JSON", {{"MARKETPLACE_MCP_CLAIMS_JSON", R"({"sub":"a"})"}}, ""},
      {"empty sub", {{"MARKETPLACE_MCP_CLAIMS_JSON", R"({"sub":""})"}}, ""},
      {"claims JSON beats the dev switch",
       {{"MARKETPLACE_MCP_CLAIMS_JSON", R"({"sub":"a"})"},
        {"MARKETPLACE_MCP_ALLOW_DEV_CLAIMS", "1"}},
       ""},
      {"every member, blanks around",
       {{"MARKETPLACE_MCP_CLAIMS_JSON",
         " \t{\"sub\":\"a\",\"roles\":[\"admin\",\"admin\"],\"scopes\":[\"reveal:approve\"],"
         "\"seller_account_id\":null,\"buyer_agent_id\":\"b\",\"hardware_id\":\"h\","
         "\"exp\":-1,\"extra\":{\"x\":[1,2]}}\r\n"}},
       ""},
      {"positional form",
       {{"MARKETPLACE_MCP_CLAIMS_JSON", R"(["a",["admin"],["listing:read"]])"}},
       ""},
      {"dev switch 1", {{"MARKETPLACE_MCP_ALLOW_DEV_CLAIMS", "1"}}, kDevNotice},
      {"dev switch on", {{"MARKETPLACE_MCP_ALLOW_DEV_CLAIMS", "on"}}, kDevNotice},
      {"dev switch yes", {{"MARKETPLACE_MCP_ALLOW_DEV_CLAIMS", "yes"}}, kDevNotice},
      {"dev switch true", {{"MARKETPLACE_MCP_ALLOW_DEV_CLAIMS", "true"}}, kDevNotice},
      {"dev switch TRUE", {{"MARKETPLACE_MCP_ALLOW_DEV_CLAIMS", "TRUE"}}, kDevNotice},
      {"agent key",
       {{"MARKETPLACE_API_KEY", kAgentKey},
        {"MARKETPLACE_MCP_AGENT_KEY_SHA256", kAgentKeyDigest},
        {"MARKETPLACE_MCP_CLAIMS_JSON", "not even JSON"}},
       kAgentNotice},
      {"agent key digest in capitals",
       {{"MARKETPLACE_API_KEY", kAgentKey},
        {"MARKETPLACE_MCP_AGENT_KEY_SHA256",
         "BB0D5FC9A41BDBF5197B173ECEBE63CAE12F58D3AA11027EC839750878BD7EEA"}},
       kAgentNotice},
      {"blanks are a key",
       {{"MARKETPLACE_API_KEY", "   "}, {"MARKETPLACE_MCP_AGENT_KEY_SHA256", kBlanksDigest}},
       kAgentNotice},
      {"empty key is no key",
       {{"MARKETPLACE_API_KEY", ""}, {"MARKETPLACE_MCP_ALLOW_DEV_CLAIMS", "1"}},
       kDevNotice},
  };
  // Claims are taken at start-up, so every case runs a sidecar of its own.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(stderr_of_serving(c.environment), c.notice);
  }
}

// Pins the refusal texts to the character, including the line and column at which reading stopped.
// Columns count from 1 and name the last character read: in {"roles":[]} the missing `sub` is
// noticed at the closing brace, the 12th character.
TEST(Claims, RefusedClaimsEndStartupWithTheirMessage) {
  // The message lists the accepted names in this order, so adding, renaming or reordering a role
  // changes the expected text; the same goes for the scopes below.
  const std::string roles =
      "`seller_listing_writer`, `seller_negotiator`, `seller_contact_reveal_approver`, "
      "`buyer_searcher`, `buyer_negotiator`, `admin`, `support_reviewer`";
  const std::string scopes =
      "`listing:create`, `listing:read`, `listing:search`, `negotiation:create`, "
      "`negotiation:read`, `negotiation:offer:submit`, `negotiation:reveal:request`, "
      "`reveal:approve`, `internal:listing:archive`, `internal:seller:trust-level`, "
      "`internal:seller:quota-override`";
  struct Case {
    const char* name;
    Environment environment;
    std::string message;
  };
  // The dev switch is matched exactly: "True" is refused although "true" and "TRUE" are accepted,
  // and a trailing blank is not trimmed. Claims JSON that is set but empty is an error at column
  // 0, not a reason to try the next source. A repeated member is reported at the end of its second
  // name, such as column 29 for `roles`, even if the first value was null. The number
  // 9223372036854775808 is one more than a signed 64-bit integer holds.
  const std::vector<Case> cases = {
      {"no source", {}, kMissing},
      {"dev switch in another case", {{"MARKETPLACE_MCP_ALLOW_DEV_CLAIMS", "True"}}, kMissing},
      {"dev switch 0", {{"MARKETPLACE_MCP_ALLOW_DEV_CLAIMS", "0"}}, kMissing},
      {"dev switch with a blank", {{"MARKETPLACE_MCP_ALLOW_DEV_CLAIMS", "1 "}}, kMissing},
      {"dev switch empty", {{"MARKETPLACE_MCP_ALLOW_DEV_CLAIMS", ""}}, kMissing},
      {"dev switch not UTF-8", {{"MARKETPLACE_MCP_ALLOW_DEV_CLAIMS", "1\xff"}}, kMissing},
      {"empty claims JSON beats the dev switch",
       {{"MARKETPLACE_MCP_CLAIMS_JSON", ""}, {"MARKETPLACE_MCP_ALLOW_DEV_CLAIMS", "1"}},
       std::string(kInvalid) + "EOF while parsing a value at line 1 column 0\n"},
      {"no sub",
       {{"MARKETPLACE_MCP_CLAIMS_JSON", R"({"roles":[]})"}},
       std::string(kInvalid) + "missing field `sub` at line 1 column 12\n"},
      {"member twice",
       {{"MARKETPLACE_MCP_CLAIMS_JSON", R"({"sub":"a","roles":[],"roles":[]})"}},
       std::string(kInvalid) + "duplicate field `roles` at line 1 column 29\n"},
      {"member twice, first null",
       {{"MARKETPLACE_MCP_CLAIMS_JSON", R"({"exp":null,"sub":"a","exp":1})"}},
       std::string(kInvalid) + "duplicate field `exp` at line 1 column 27\n"},
      {"role in another case",
       {{"MARKETPLACE_MCP_CLAIMS_JSON", R"({"sub":"a","roles":["Admin"]})"}},
       std::string(kInvalid) + "unknown variant `Admin`, expected one of " + roles +
           " at line 1 column 27\n"},
      {"unknown scope",
       {{"MARKETPLACE_MCP_CLAIMS_JSON", R"({"sub":"a","scopes":["listing:write"]})"}},
       std::string(kInvalid) + "unknown variant `listing:write`, expected one of " + scopes +
           " at line 1 column 36\n"},
      {"empty array",
       {{"MARKETPLACE_MCP_CLAIMS_JSON", "[]"}},
       std::string(kInvalid) + "invalid length 0, expected struct Claims with 7 elements at line 1 "
                               "column 2\n"},
      {"exp with a fraction",
       {{"MARKETPLACE_MCP_CLAIMS_JSON", R"({"sub":"a","exp":1.5})"}},
       std::string(kInvalid) + "invalid type: floating point `1.5`, expected i64 at line 1 "
                               "column 20\n"},
      {"exp as text",
       {{"MARKETPLACE_MCP_CLAIMS_JSON", R"({"sub":"a","exp":"1"})"}},
       std::string(kInvalid) + "invalid type: string \"1\", expected i64 at line 1 column 20\n"},
      {"exp beyond 64 bits",
       {{"MARKETPLACE_MCP_CLAIMS_JSON", R"({"sub":"a","exp":9223372036854775808})"}},
       std::string(kInvalid) + "invalid value: integer `9223372036854775808`, expected i64 at "
                               "line 1 column 36\n"},
      {"text after the document",
       {{"MARKETPLACE_MCP_CLAIMS_JSON", R"({"sub":"a"} x)"}},
       std::string(kInvalid) + "trailing characters at line 1 column 13\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Equality over the whole text also shows that a refusal prints one message and no notice of
    // another source.
    EXPECT_EQ(stderr_of_refusal(c.environment), c.message);
  }
}

// Covers a key that differs from the digest and digests that are absent, too short or not
// hexadecimal. They all have to end start-up with exit code 1, because a key that cannot be
// checked must not count as verified.
TEST(Claims, AgentKeyThatDoesNotVerifyIsRefusedWithoutShowingIt) {
  struct Case {
    const char* name;
    Environment environment;
  };
  const std::vector<Case> cases = {
      {"wrong key",
       {{"MARKETPLACE_API_KEY", "guessed-key"},
        {"MARKETPLACE_MCP_AGENT_KEY_SHA256", kAgentKeyDigest}}},
      {"no digest configured", {{"MARKETPLACE_API_KEY", kAgentKey}}},
      {"digest too short",
       {{"MARKETPLACE_API_KEY", kAgentKey}, {"MARKETPLACE_MCP_AGENT_KEY_SHA256", "bb0d5fc9"}}},
      {"digest not hexadecimal",
       {{"MARKETPLACE_API_KEY", kAgentKey},
        {"MARKETPLACE_MCP_AGENT_KEY_SHA256",
         "zz0d5fc9a41bdbf5197b173ecebe63cae12f58d3aa11027ec839750878bd7eea"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The next source would have given claims: a key that fails does not fall through.
    Environment environment = c.environment;
    // Appended at the end, so the front entry stays the agent key, which the last check below
    // relies on.
    environment.emplace_back("MARKETPLACE_MCP_ALLOW_DEV_CLAIMS", "1");
    const std::string text = stderr_of_refusal(environment);
    // Only the start of the message is fixed here, as the wording may differ by case. This check
    // also rules out an empty text, which the newline check below would let through.
    EXPECT_TRUE(text.starts_with("MARKETPLACE_API_KEY ")) << text;
    // The first newline is also the last character, so the message is exactly one line.
    EXPECT_EQ(text.find('\n'), text.size() - 1) << text;
    // The front entry's value is the key itself; it must not reach standard error, where logs
    // could keep it.
    EXPECT_EQ(text.find(environment.front().second), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace e2e
