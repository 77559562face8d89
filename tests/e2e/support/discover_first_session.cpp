/*
 * Plays one client session line by line against a single sidecar process: a refused probe, the
 * handshake, a list of the tools, a listing created, and the end of input. Each answer is read
 * before the next request goes out, so the answers need no matching by id. A failed ASSERT leaves
 * the function at that step, while a failed EXPECT lets the session go on.
 */
#include "e2e/support/discover_first_session.hpp"

#include <gtest/gtest.h>

#include <optional>

#include "e2e/support/mcp_client.hpp"
#include "e2e/support/tool_arguments.hpp"
#include "json/parse.hpp"
#include "json/write.hpp"

namespace e2e {

void expect_discover_first_session(const Environment& environment, const std::string& owner) {
  SidecarProcess sidecar(environment);
  sidecar.send_line(R"({"jsonrpc":"2.0","id":1,"method":"server/discover","params":{"_meta":)"
                    R"({"io.modelcontextprotocol/protocolVersion":"2026-07-28"}}})");
  EXPECT_EQ(sidecar.read_line(),
            R"({"jsonrpc":"2.0","id":1,"error":{"code":-32601,"message":"server/discover"}})");

  // Sent to the same process: the refused probe must not have ended the wait for initialize. The
  // client still asks for 2026-07-28 and is offered 2025-03-26.
  sidecar.send_line(initialize_line(2, "2026-07-28"));
  const std::optional<std::string> initialized = sidecar.read_line();
  ASSERT_TRUE(initialized.has_value());
  EXPECT_TRUE(initialized->starts_with(
      R"({"jsonrpc":"2.0","id":2,"result":{"protocolVersion":"2025-03-26",)"))
      << *initialized;
  sidecar.send_line(kInitializedLine);

  sidecar.send_line(R"({"jsonrpc":"2.0","id":3,"method":"tools/list"})");
  const std::optional<std::string> list_line = sidecar.read_line();
  ASSERT_TRUE(list_line.has_value());
  const auto list = json::parse(*list_line);
  ASSERT_TRUE(list.has_value()) << *list_line;
  // The exact number of tools, to be changed along with the set that the sidecar offers.
  EXPECT_EQ(list->find("result")->find("tools")->as_array().size(), 11U);

  json::Object call{
      {"jsonrpc", "2.0"},
      {"id", 4},
      {"method", "tools/call"},
      {"params",
       json::Object{{"name", "create_listing"},
                    {"arguments", berlin_laptop_arguments("discover-first-" + owner, owner)}}}};
  // The owner is part of the idempotency key, as in "discover-first-acct-1", so sessions for
  // different owners do not share one.
  sidecar.send_line(json::to_compact(json::Value(std::move(call))));
  const std::optional<std::string> created_line = sidecar.read_line();
  ASSERT_TRUE(created_line.has_value());
  const auto created = json::parse(*created_line);
  ASSERT_TRUE(created.has_value()) << *created_line;
  const ToolText created_text = tool_text(*created);
  EXPECT_FALSE(created_text.is_error) << created_text.text;
  // Only the id's prefix is compared, as the rest is not known beforehand.
  EXPECT_NE(created_text.text.find(R"("listing_id":"lst_)"), std::string::npos)
      << created_text.text;

  sidecar.close_input();
  EXPECT_EQ(sidecar.wait_exit(), 0);
  EXPECT_EQ(sidecar.stderr_text(), "");
}

}  // namespace e2e
