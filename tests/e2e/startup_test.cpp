// The sidecar's life from start to exit: the handshake, its failures, and the end of serving.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "e2e/support/discover_first_session.hpp"
#include "e2e/support/mcp_client.hpp"
#include "e2e/support/sidecar_process.hpp"
#include "json/write.hpp"

namespace e2e {
namespace {

// Whole lines are compared as text, so the order of the members counts as well as their values. A
// change to the server's name, version or instructions has to be made here too.
TEST(Startup, HandshakeAnswersInitializeWithTheServerDescription) {
  SidecarProcess sidecar(kSubjectOnlyClaims);
  // The protocol version the client asks for does not change the answer.
  sidecar.send_line(initialize_line(7, "2024-11-05"));
  // The request's id 7 comes back, but the version is 2025-03-26 although the client asked for
  // 2024-11-05.
  EXPECT_EQ(sidecar.read_line(),
            R"({"jsonrpc":"2.0","id":7,"result":{"protocolVersion":"2025-03-26",)"
            R"("capabilities":{"tools":{}},"serverInfo":{"name":"marketplace-mcp",)"
            R"("version":"0.1.0"},"instructions":"Marketplace desktop MCP sidecar. Tool )"
            R"(execution timeout: 10000ms. Use MCP_TOOL_TIMEOUT_MS env var to configure."}})");
  // The notification gets no answer of its own: the next line read is already the answer to the
  // ping with id 8.
  sidecar.send_line(kInitializedLine);
  sidecar.send_line(R"({"jsonrpc":"2.0","id":8,"method":"ping"})");
  EXPECT_EQ(sidecar.read_line(), R"({"jsonrpc":"2.0","id":8,"result":{}})");
  sidecar.close_input();
  EXPECT_EQ(sidecar.wait_exit(), 0);
  // Checked after the exit, so that it covers what the process wrote while ending as well.
  EXPECT_EQ(sidecar.stderr_text(), "");
}

TEST(Startup, WithoutADatabaseTheDatabaseLibraryIsNeverLoaded) {
  // Loading libpq and the libraries it needs took about half of the time to the first answer.
  SidecarProcess sidecar(kSubjectOnlyClaims);
  // Both answers are awaited before the look at the process's memory map, so that a library loaded
  // during the handshake or by the first request would show up in it.
  sidecar.send_line(initialize_line());
  ASSERT_TRUE(sidecar.read_line());
  sidecar.send_line(kInitializedLine);
  sidecar.send_line(R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})");
  ASSERT_TRUE(sidecar.read_line());
  // The map exists only while the process runs, so it is read before the input is closed.
  std::ifstream maps("/proc/" + std::to_string(sidecar.pid()) + "/maps");
  const std::string mapped{std::istreambuf_iterator<char>(maps), {}};
  // A map that could not be read would be an empty string, in which libpq is not found either, and
  // the check below would pass without having tested a thing.
  ASSERT_FALSE(mapped.empty());
  EXPECT_EQ(mapped.find("libpq"), std::string::npos);
  sidecar.close_input();
  EXPECT_EQ(sidecar.wait_exit(), 0);
}

// Each case gets a fresh sidecar, sends its lines and closes the input. The cases cover both waits
// of the handshake: for the initialize request, and then for the notification that follows its
// answer.
TEST(Startup, HandshakeFailuresExitWithStatusOneAndOneLine) {
  const std::string ping = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
  const std::string list = R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})";
  struct Case {
    const char* name;
    std::vector<std::string> lines;  // sent, then the input is closed
    // Without the line's end, which the comparison adds. As the whole of stderr is compared, a
    // second line of diagnostics fails the case.
    std::string error_line;
  };
  // The sidecar reports a received message with its members in alphabetical order: the ping goes
  // out as jsonrpc, id, method and is quoted as id, jsonrpc, method. A line that is not JSON is
  // not quoted at all: "hello" gives the same error as an input that ends at once.
  const std::vector<Case> cases = {
      {"input closed at once", {}, "connection closed: initialized request"},
      {"first line not JSON", {"hello"}, "connection closed: initialized request"},
      {"first message a ping",
       {ping},
       R"(expect initialized request, but received: {"id":1,"jsonrpc":"2.0","method":"ping"})"},
      {"first message the notification",
       {std::string(kInitializedLine)},
       R"(expect initialized request, but received: )"
       R"({"jsonrpc":"2.0","method":"notifications/initialized"})"},
      {"input closed after initialize",
       {initialize_line()},
       "connection closed: initialize notification"},
      {"a request before the notification",
       {initialize_line(), list},
       R"(expect initialized notification, but received: )"
       R"({"id":2,"jsonrpc":"2.0","method":"tools/list"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SidecarProcess sidecar(kSubjectOnlyClaims);
    // Whether a line was taken is not checked, since the sidecar may end at an earlier one. The
    // exit status and the error line decide the case.
    for (const std::string& line : c.lines) sidecar.send_line(line);
    sidecar.close_input();
    EXPECT_EQ(sidecar.wait_exit(), 1);
    EXPECT_EQ(sidecar.stderr_text(), c.error_line + "\n");
  }
}

// The account acct-1 stands both in the claims and in the second argument, and the two must agree:
// the session creates a listing for that owner.
TEST(Startup, AClientThatProbesWithServerDiscoverFallsBackToInitialize) {
  expect_discover_first_session({{"MARKETPLACE_MCP_CLAIMS_JSON",
                                  R"({"sub":"seller-1","roles":["seller_listing_writer"],)"
                                  R"("scopes":["listing:create"],"seller_account_id":"acct-1"})"}},
                                "acct-1");
}

TEST(Startup, AnUnknownRequestLeavesServingAndItsCallsInPlace) {
  McpClient client(kSubjectOnlyClaims);
  client.handshake();
  // The id is a string here and must come back as one. The error's message is just the name of the
  // unknown method.
  client.process().send_line(R"({"jsonrpc":"2.0","id":"u","method":"tools/delete"})");
  EXPECT_EQ(client.process().read_line(),
            R"({"jsonrpc":"2.0","id":"u","error":{"code":-32601,"message":"tools/delete"}})");
  // The error's line has been read above, so the next line on the output belongs to this ping.
  const json::Value pong = client.request("ping");
  // Ends the test on a missing result, which the next line would otherwise dereference as a null
  // pointer.
  ASSERT_NE(pong.find("result"), nullptr);
  EXPECT_EQ(json::to_compact(*pong.find("result")), "{}");
  client.process().close_input();
  EXPECT_EQ(client.process().wait_exit(), 0);
  EXPECT_EQ(client.process().stderr_text(), "");
}

TEST(Startup, InitializeAnswerThatCannotBeWrittenFailsStartup) {
  SidecarProcess sidecar(kSubjectOnlyClaims);
  // Closed before the request is sent: the other way round, the answer could reach the pipe before
  // its reader is gone, and the write would succeed.
  sidecar.close_output();
  sidecar.send_line(initialize_line());
  // Status 1 also shows that the process handled the failed write itself and was not killed by the
  // signal that a broken pipe raises by default.
  EXPECT_EQ(sidecar.wait_exit(), 1);
  EXPECT_EQ(sidecar.stderr_text(),
            "Send message error Broken pipe, when sending initialize response\n");
}

TEST(Startup, EndOfServingExitsWithStatusZeroAndNoDiagnostics) {
  // An empty line stands for closing the input. The other two are sent as they are: JSON that
  // breaks off after a key, and a complete object that lacks the jsonrpc member.
  const std::vector<std::pair<const char*, std::string>> enders = {
      {"input closed", ""},
      {"malformed JSON", "{\"jsonrpc\":"},
      {"not JSON-RPC", R"({"id":3,"method":"ping"})"},
  };
  for (const auto& [name, line] : enders) {
    SCOPED_TRACE(name);
    McpClient client(kSubjectOnlyClaims);
    client.handshake();
    if (line.empty()) {
      client.process().close_input();
    } else {
      // Serving ends at the line itself, not at the end of input.
      client.process().send_line(line);
    }
    // In the two cases that send a line the input is still open here, so an exit can only come
    // from the line.
    EXPECT_EQ(client.process().wait_exit(), 0);
    EXPECT_EQ(client.process().stderr_text(), "");
    // The handshake has consumed its own answer, so an empty rest means that the bad line was not
    // answered, not even with an error.
    EXPECT_EQ(client.process().read_rest(), "");
  }
}

}  // namespace
}  // namespace e2e
