// What the sidecar leaves in PostgreSQL when a call runs out of time or the process dies while
// a statement waits on a lock: no listing reserved for good, no row written after its timeout.
// Needs the test server named by MARKETPLACE_TEST_DATABASE_URL (scripts/test sets it).

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "e2e/support/mcp_client.hpp"
#include "e2e/support/tool_arguments.hpp"
#include "json/parse.hpp"
#include "json/write.hpp"
#include "pg/pool.hpp"
#include "pg/transaction.hpp"
#include "support/build_speed.hpp"
#include "support/stopped_process.hpp"

namespace e2e {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kTimeoutText =
    R"({"error":{"code":"timeout","details":null,"message":"Tool execution timed out"}})";

std::string unique_text(std::string_view prefix) {
  static std::mt19937_64 random{std::random_device{}()};
  return std::string(prefix) + std::to_string(random());
}

std::int32_t session_pid(pg::Transaction& transaction) {
  const auto result = transaction.execute("SELECT pg_backend_pid() AS pid");
  EXPECT_TRUE(result) << result.error().message;
  return result ? result->row(0).required<std::int32_t>("pid").value_or(0) : 0;
}

class TimeoutCleanup : public ::testing::Test {
 protected:
  // The tests of this fixture lock what the other one waits on (the negotiations table, a
  // negotiation row); run side by side, one test's sidecar would wait on the other's lock. The
  // test runner starts each test as a process of its own, so a file lock keeps them apart.
  static constexpr const char* kSerialLock = "/tmp/marketplace-e2e-timeout-cleanup.lock";

  void SetUp() override {
    serial_ = ::open(kSerialLock, O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    ASSERT_GE(serial_, 0) << "cannot open " << kSerialLock;
    ASSERT_EQ(::flock(serial_, LOCK_EX), 0);
    const char* url = std::getenv("MARKETPLACE_TEST_DATABASE_URL");
    ASSERT_NE(url, nullptr) << "MARKETPLACE_TEST_DATABASE_URL is not set: these tests need the "
                               "test PostgreSQL server (scripts/pg start DIR)";
    url_ = url;
    auto pool = pg::Pool::create(url_, {.max_connections = 4});
    ASSERT_TRUE(pool) << pool.error().message;
    database_ = std::move(*pool);
  }

  void TearDown() override {
    if (serial_ >= 0) ::close(serial_);  // closing releases the lock
  }

  Environment sidecar_environment(std::string_view tool_timeout_ms,
                                  std::string_view max_connections = "4") const {
    return {{"MARKETPLACE_MCP_DATABASE_URL", url_},
            {"DATABASE_MAX_CONNECTIONS", std::string(max_connections)},
            {"MCP_TOOL_TIMEOUT_MS", std::string(tool_timeout_ms)},
            {"MARKETPLACE_MCP_CLAIMS_JSON",
             R"({"sub":"trader-1","roles":["buyer_negotiator","seller_listing_writer"],)"
             R"("scopes":["listing:create","listing:read","negotiation:create","negotiation:read",)"
             R"("negotiation:offer:submit"],)"
             R"("seller_account_id":")" +
                 owner_ + R"(","buyer_agent_id":"agent-1"})"}};
  }

  // A new active listing of the test's own seller; its id.
  std::string create_listing(McpClient& client) const {
    const ToolText created = tool_text(client.call_tool(
        "create_listing", berlin_laptop_arguments(unique_text("create-"), owner_)));
    EXPECT_FALSE(created.is_error) << created.text;
    const auto listing = json::parse(created.text);
    const json::Value* id = listing ? listing->find("listing_id") : nullptr;
    EXPECT_NE(id, nullptr) << created.text;
    return id != nullptr ? id->as_string() : std::string();
  }

  static json::Object open_arguments(const std::string& listing_id, const std::string& key) {
    return json::Object{{"listing_id", listing_id},
                        {"buyer_agent_id", "agent-1"},
                        {"offer_currency", "EUR"},
                        {"offer_amount", 900.0},
                        {"idempotency_key", key}};
  }

  // Another session, with a transaction open on it; none (and a failed test) when it cannot be
  // had.
  std::optional<pg::Transaction> begin_other_session() const {
    auto connection = database_->acquire();
    if (!connection) {
      ADD_FAILURE() << connection.error().message;
      return std::nullopt;
    }
    auto transaction = pg::Transaction::begin(std::move(*connection));
    if (!transaction) {
      ADD_FAILURE() << transaction.error().message;
      return std::nullopt;
    }
    return std::move(*transaction);
  }

  std::int64_t count(std::string_view sql, const std::string& listing_id) const {
    auto connection = database_->acquire();
    EXPECT_TRUE(connection) << connection.error().message;
    const auto result = connection->execute(sql, {pg::Param::text(listing_id)});
    EXPECT_TRUE(result) << result.error().message;
    return result ? result->row(0).required<std::int64_t>("n").value_or(-1) : -1;
  }
  std::int64_t active_leases(const std::string& listing_id) const {
    return count(
        "SELECT count(*)::int8 AS n FROM reservation_leases "
        "WHERE listing_id = $1 AND status = 'active'",
        listing_id);
  }
  std::int64_t negotiations(const std::string& listing_id) const {
    return count("SELECT count(*)::int8 AS n FROM negotiations WHERE listing_id = $1", listing_id);
  }

  // The server process of a session that waits for a lock held by `holder_pid`, and that
  // session's application name; absent when none waits, looking until `timeout` has passed.
  std::optional<std::pair<std::int32_t, std::string>> waiter_on(
      std::int32_t holder_pid, std::chrono::milliseconds timeout) const {
    const auto end = Clock::now() + timeout;
    for (;;) {
      auto connection = database_->acquire();
      EXPECT_TRUE(connection) << connection.error().message;
      const auto result = connection->execute(
          "SELECT pid, application_name FROM pg_stat_activity "
          "WHERE $1 = ANY(pg_blocking_pids(pid))",
          {pg::Param::int4(holder_pid)});
      EXPECT_TRUE(result) << result.error().message;
      if (const auto row = result ? result->first_row() : std::nullopt) {
        return std::pair{row->required<std::int32_t>("pid").value_or(0),
                         row->required<std::string>("application_name").value_or("")};
      }
      if (Clock::now() >= end) return std::nullopt;
      std::this_thread::sleep_for(20ms);
    }
  }

  // Waits until `sessions` sessions wait for a lock that `holder_pid` holds, for `timeout` at
  // most; false when fewer do then.
  bool sessions_wait_on(std::int32_t holder_pid, std::int64_t sessions,
                        std::chrono::milliseconds timeout) const {
    const auto end = Clock::now() + timeout;
    for (;;) {
      auto connection = database_->acquire();
      EXPECT_TRUE(connection) << connection.error().message;
      const auto result = connection->execute(
          "SELECT count(*)::int8 AS n FROM pg_stat_activity WHERE $1 = ANY(pg_blocking_pids(pid))",
          {pg::Param::int4(holder_pid)});
      EXPECT_TRUE(result) << result.error().message;
      if (result && result->row(0).required<std::int64_t>("n").value_or(0) >= sessions) {
        return true;
      }
      if (Clock::now() >= end) return false;
      std::this_thread::sleep_for(20ms);
    }
  }

  // Another session holding `negotiations` locked in `mode`, and open_negotiation calls of
  // `listings` sent meanwhile, once every one of them waits on the lock; no holder (and a failed
  // test) when they do not all get there.
  struct HeldOpens {
    std::optional<pg::Transaction> holder;
    std::vector<std::int64_t> calls;
  };
  HeldOpens open_behind_a_lock(McpClient& client, const std::vector<std::string>& listings,
                               std::string_view mode) const {
    HeldOpens held{begin_other_session(), {}};
    if (!held.holder) return held;
    const std::int32_t holder_pid = session_pid(*held.holder);
    EXPECT_TRUE(held.holder->execute("LOCK TABLE negotiations IN " + std::string(mode) + " MODE"));
    for (const std::string& listing_id : listings) {
      held.calls.push_back(client.send_request(
          "tools/call",
          json::Object{{"name", "open_negotiation"},
                       {"arguments", open_arguments(listing_id, unique_text("open-"))}}));
    }
    if (!sessions_wait_on(holder_pid, static_cast<std::int64_t>(listings.size()), 5s)) {
      ADD_FAILURE() << "the calls never waited on the lock";
      held.holder.reset();
    }
    return held;
  }

  std::string url_;
  std::string owner_ = unique_text("acct-timeout-");
  std::shared_ptr<pg::Pool> database_;
  int serial_ = -1;
};

// A call waits on a locked table (the negotiations, where its lease is already taken, or the
// leases): the caller reads "timeout" at the call's timeout, without waiting for the listing to
// be freed, and within moments of the lock's end the listing is free again, with nothing
// written for the dead call. The key stays in flight; a new key opens the negotiation.
TEST_F(TimeoutCleanup, OpenNegotiationOutOfTimeIsAnsweredAtOnceAndFreesTheListingAfterTheLock) {
  // The timeout must strike where the lock is, not earlier: on a loaded machine reading the
  // listing and taking the lease can take a good part of a second, so the call gets more, and
  // more again under the sanitizers, where the open after the lock must still finish in time.
  constexpr auto kToolTimeout = test_support::kSanitized ? 3000ms : 1500ms;
  McpClient client(sidecar_environment(std::to_string(kToolTimeout.count())));
  client.handshake();
  for (const std::string_view table : {"negotiations", "reservation_leases"}) {
    SCOPED_TRACE(table);
    const std::string listing_id = create_listing(client);
    const std::string key = unique_text("open-");

    std::optional<pg::Transaction> holder = begin_other_session();
    ASSERT_TRUE(holder);
    ASSERT_TRUE(holder->execute("LOCK TABLE " + std::string(table) + " IN ACCESS EXCLUSIVE MODE"));
    const auto start = Clock::now();
    const ToolText answer =
        tool_text(client.call_tool("open_negotiation", open_arguments(listing_id, key)));
    const auto took = Clock::now() - start;
    EXPECT_TRUE(answer.is_error);
    EXPECT_EQ(answer.text, kTimeoutText);
    EXPECT_GE(took, kToolTimeout);
    EXPECT_LT(took, kToolTimeout + test_support::for_this_build(400ms))
        << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";

    std::this_thread::sleep_for(300ms);  // the lock outlasts the answer
    holder.reset();
    const auto unlocked = Clock::now();
    while (active_leases(listing_id) != 0 &&
           Clock::now() - unlocked < test_support::for_this_build(3s)) {
      std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(active_leases(listing_id), 0);
    EXPECT_LT(Clock::now() - unlocked, test_support::for_this_build(1s));
    EXPECT_EQ(negotiations(listing_id), 0);

    const ToolText again =
        tool_text(client.call_tool("open_negotiation", open_arguments(listing_id, key)));
    EXPECT_TRUE(again.is_error);
    EXPECT_NE(again.text.find("idempotency key is still in flight"), std::string::npos)
        << again.text;

    const ToolText opened = tool_text(
        client.call_tool("open_negotiation", open_arguments(listing_id, unique_text("open-"))));
    EXPECT_FALSE(opened.is_error) << opened.text;
    EXPECT_EQ(negotiations(listing_id), 1);
    EXPECT_EQ(active_leases(listing_id), 1);
  }
}

// A reject held between its writes by a lock on the leases (reads go on under SHARE and SHARE ROW
// EXCLUSIVE, so it waits at the lease's cancel; under ACCESS EXCLUSIVE at its look-up), or before
// them by a lock on the negotiations: the caller reads "timeout" at the call's timeout, and within
// a second of the lock's end a cancelled negotiation keeps no lease, so the listing can be
// reserved again. A reject whose change never committed leaves the negotiation its lease, and a
// reject under a new key then goes through.
TEST_F(TimeoutCleanup, RejectOutOfTimeBetweenItsWritesLeavesNoLeaseToACancelledNegotiation) {
  constexpr auto kToolTimeout = test_support::kSanitized ? 3000ms : 1500ms;
  McpClient client(sidecar_environment(std::to_string(kToolTimeout.count())));
  client.handshake();
  struct Case {
    std::string_view table;
    std::string_view mode;
    bool change_committed;
  };
  for (const Case& c : {Case{"reservation_leases", "SHARE", true},
                        Case{"reservation_leases", "SHARE ROW EXCLUSIVE", true},
                        Case{"reservation_leases", "ACCESS EXCLUSIVE", true},
                        Case{"negotiations", "SHARE", false}}) {
    SCOPED_TRACE(std::string(c.table) + " in " + std::string(c.mode));
    const std::string listing_id = create_listing(client);
    const ToolText opened = tool_text(
        client.call_tool("open_negotiation", open_arguments(listing_id, unique_text("open-"))));
    ASSERT_FALSE(opened.is_error) << opened.text;
    const json::Object reject{{"negotiation_id", "neg_" + listing_id},
                              {"idempotency_key", unique_text("reject-")}};

    std::optional<pg::Transaction> holder = begin_other_session();
    ASSERT_TRUE(holder);
    ASSERT_TRUE(holder->execute("LOCK TABLE " + std::string(c.table) + " IN " +
                                std::string(c.mode) + " MODE"));
    const auto start = Clock::now();
    const ToolText answer = tool_text(client.call_tool("reject_negotiation", reject));
    const auto took = Clock::now() - start;
    EXPECT_EQ(answer.text, kTimeoutText);
    EXPECT_LT(took, kToolTimeout + test_support::for_this_build(400ms))
        << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";

    std::this_thread::sleep_for(300ms);  // the lock outlasts the answer
    holder.reset();
    const auto unlocked = Clock::now();
    const std::int64_t leases_left = c.change_committed ? 0 : 1;
    while (active_leases(listing_id) != leases_left &&
           Clock::now() - unlocked < test_support::for_this_build(3s)) {
      std::this_thread::sleep_for(20ms);
    }
    const auto freed = Clock::now() - unlocked;
    EXPECT_EQ(active_leases(listing_id), leases_left);
    EXPECT_EQ(count("SELECT count(*)::int8 AS n FROM negotiations "
                    "WHERE listing_id = $1 AND status = 'cancelled'",
                    listing_id),
              leases_left == 0 ? 1 : 0);
    if (!c.change_committed) {
      const ToolText retried = tool_text(client.call_tool(
          "reject_negotiation", json::Object{{"negotiation_id", "neg_" + listing_id},
                                             {"idempotency_key", unique_text("reject-")}}));
      EXPECT_FALSE(retried.is_error) << retried.text;
      EXPECT_EQ(active_leases(listing_id), 0);
      continue;
    }
    EXPECT_LT(freed, test_support::for_this_build(1s))
        << std::chrono::duration_cast<std::chrono::milliseconds>(freed).count() << " ms";
    RecordProperty(
        std::string("freed_ms_after_") + std::string(c.mode),
        static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(freed).count()));
    auto connection = database_->acquire();
    ASSERT_TRUE(connection) << connection.error().message;
    EXPECT_TRUE(connection->execute(
        "INSERT INTO reservation_leases (lease_id, negotiation_id, listing_id, reserved_by, "
        "status, expires_at, created_at, updated_at) VALUES ($1, $2, $3, 'agent-2', 'active', "
        "now() + interval '1 hour', now(), now())",
        {pg::Param::text(unique_text("lease-")), pg::Param::text(unique_text("neg-")),
         pg::Param::text(listing_id)}))
        << "the listing cannot be reserved again";
  }
}

// A create_listing held between storing the listing and counting it on the seller's account, by a
// lock on the accounts that lets them be read (so the quota test passes) but not updated: the
// caller reads "timeout", and the listing is stored counted or not at all, never uncounted.
TEST_F(TimeoutCleanup, CreateListingOutOfTimeStoresNoListingThatItsSellerDoesNotCount) {
  constexpr auto kToolTimeout = test_support::kSanitized ? 3000ms : 1500ms;
  {
    auto connection = database_->acquire();
    ASSERT_TRUE(connection) << connection.error().message;
    ASSERT_TRUE(connection->execute(
        "INSERT INTO seller_accounts (seller_account_id, owner_id, trust_level, status) "
        "VALUES ($1, $1, 'trusted', 'active')",
        {pg::Param::text(owner_)}));
  }
  const auto stored_and_counted = [&] {
    return std::pair{count("SELECT count(*)::int8 AS n FROM listings WHERE owner_id = $1", owner_),
                     count("SELECT listings_created::int8 AS n FROM seller_accounts "
                           "WHERE seller_account_id = $1",
                           owner_)};
  };
  McpClient client(sidecar_environment(std::to_string(kToolTimeout.count())));
  client.handshake();
  std::int64_t created = 0;
  for (const std::string_view mode : {"SHARE", "SHARE ROW EXCLUSIVE"}) {
    SCOPED_TRACE(mode);
    std::optional<pg::Transaction> holder = begin_other_session();
    ASSERT_TRUE(holder);
    ASSERT_TRUE(holder->execute("LOCK TABLE seller_accounts IN " + std::string(mode) + " MODE"));
    const ToolText answer = tool_text(client.call_tool(
        "create_listing", berlin_laptop_arguments(unique_text("create-"), owner_)));
    EXPECT_EQ(answer.text, kTimeoutText);
    std::this_thread::sleep_for(300ms);  // the lock outlasts the answer
    holder.reset();
    std::this_thread::sleep_for(300ms);  // for a write that the lock's end would still let through
    EXPECT_EQ(stored_and_counted(), std::pair(created, created));

    create_listing(client);
    ++created;
    EXPECT_EQ(stored_and_counted(), std::pair(created, created));
  }
}

// A client that ends its input as soon as it reads the timeout of an open_negotiation whose
// insert waits on a lock: the sidecar frees the listing before it exits, once the lock lets it
// (a lock that blocks the insert only lets it at once; one that blocks every read of the table
// only when it ends, a second later here), and exits at once once that is done.
TEST_F(TimeoutCleanup, AClientThatExitsRightAfterATimedOutOpenLeavesTheListingFree) {
  constexpr auto kToolTimeout = test_support::kSanitized ? 3000ms : 1000ms;
  constexpr auto kLockAfterTheEnd = 1s;
  for (const std::string_view mode : {"SHARE ROW EXCLUSIVE", "ACCESS EXCLUSIVE"}) {
    SCOPED_TRACE(mode);
    McpClient client(sidecar_environment(std::to_string(kToolTimeout.count())));
    client.handshake();
    const std::string listing_id = create_listing(client);
    ASSERT_FALSE(listing_id.empty());

    std::optional<pg::Transaction> holder = begin_other_session();
    ASSERT_TRUE(holder);
    ASSERT_TRUE(holder->execute("LOCK TABLE negotiations IN " + std::string(mode) + " MODE"));
    const ToolText answer = tool_text(
        client.call_tool("open_negotiation", open_arguments(listing_id, unique_text("open-"))));
    EXPECT_EQ(answer.text, kTimeoutText);
    client.process().close_input();
    const auto ended = Clock::now();
    std::this_thread::sleep_for(kLockAfterTheEnd);
    holder.reset();
    EXPECT_EQ(client.process().wait_exit(10s), 0);
    const auto took = Clock::now() - ended;
    EXPECT_LT(took, kLockAfterTheEnd + test_support::for_this_build(1500ms))
        << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
    EXPECT_EQ(active_leases(listing_id), 0);
    EXPECT_EQ(count("SELECT count(*)::int8 AS n FROM reservation_leases "
                    "WHERE listing_id = $1 AND status = 'cancelled'",
                    listing_id),
              1);  // the call had reserved it
    EXPECT_EQ(negotiations(listing_id), 0);
  }
}

// A sidecar killed while its insert waits on a lock: the server itself ends the statement once
// the tool timeout has run out, so a lock released after that writes nothing for the dead
// process. Its sessions carry the sidecar's name.
TEST_F(TimeoutCleanup, InsertOfAKilledSidecarEndsAtTheToolTimeoutOnTheServer) {
  McpClient client(sidecar_environment("1000"));
  client.handshake();
  const std::string listing_id = create_listing(client);

  // The holder's uncommitted negotiation of the same id: the sidecar's insert waits for it.
  std::optional<pg::Transaction> holder = begin_other_session();
  ASSERT_TRUE(holder);
  const std::int32_t holder_pid = session_pid(*holder);
  ASSERT_TRUE(holder->execute(
      "INSERT INTO negotiations (negotiation_id, listing_id, buyer_agent_id, status, "
      "offer_currency, latest_offer_amount, offer_history, version, open_idempotency_key, "
      "created_at, updated_at) VALUES ('neg_' || $1, $1, 'holder', 'reserved', 'EUR', 1, "
      "'[]'::jsonb, 1, 'holder', now(), now())",
      {pg::Param::text(listing_id)}));

  client.send_request(
      "tools/call", json::Object{{"name", "open_negotiation"},
                                 {"arguments", open_arguments(listing_id, unique_text("open-"))}});
  const auto waiter = waiter_on(holder_pid, 5s);
  ASSERT_TRUE(waiter) << "the sidecar's insert never waited on the lock";
  EXPECT_EQ(waiter->second, "marketplace-mcp");
  client.process().kill();
  EXPECT_EQ(client.process().wait_exit(), 128 + 9);

  // Nothing of the dead process waits on the lock once the tool timeout has run out.
  const auto killed = Clock::now();
  while (waiter_on(holder_pid, 0ms) && Clock::now() - killed < 10s) {
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_FALSE(waiter_on(holder_pid, 0ms)) << "the dead sidecar's insert still waits";
  EXPECT_LT(Clock::now() - killed, 3s);

  holder.reset();
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(negotiations(listing_id), 0);
}

// A request of a method the sidecar does not know, while a call waits on a lock: it is answered
// "method not found" at once, and the waiting call's answer still arrives.
TEST_F(TimeoutCleanup, AnUnknownRequestIsAnsweredWhileACallWaitsOnALock) {
  McpClient client(sidecar_environment("10000"));
  client.handshake();
  const std::string listing_id = create_listing(client);

  std::optional<pg::Transaction> holder = begin_other_session();
  ASSERT_TRUE(holder);
  const std::int32_t holder_pid = session_pid(*holder);
  ASSERT_TRUE(holder->execute("LOCK TABLE negotiations IN SHARE ROW EXCLUSIVE MODE"));
  const std::int64_t call = client.send_request(
      "tools/call", json::Object{{"name", "open_negotiation"},
                                 {"arguments", open_arguments(listing_id, unique_text("open-"))}});
  ASSERT_TRUE(waiter_on(holder_pid, 5s)) << "the call never waited on the lock";

  const std::int64_t unknown = client.send_request("server/discover", json::Object{});
  const std::optional<json::Value> refused = client.wait_response(unknown, 5s);
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(json::to_compact(*refused->find("error")),
            R"({"code":-32601,"message":"server/discover"})");

  holder.reset();
  const std::optional<json::Value> opened = client.wait_response(call);
  ASSERT_TRUE(opened.has_value()) << "the waiting call lost its answer";
  const ToolText opened_text = tool_text(*opened);
  EXPECT_FALSE(opened_text.is_error) << opened_text.text;
}

// A client that pings its sidecar to learn whether it lives gets the answer at once, as does a call
// refused for its arguments, while the one connection and every worker for calls are held by
// calls that wait on a locked table.
TEST_F(TimeoutCleanup, RequestsThatNeedNoDatabaseAreAnsweredAtOnceWhileEveryCallWaitsOnALock) {
  constexpr int kCalls = 20;
  McpClient client(sidecar_environment("60000", "1"));
  client.handshake();
  const std::string listing_id = create_listing(client);

  std::optional<pg::Transaction> holder = begin_other_session();
  ASSERT_TRUE(holder);
  const std::int32_t holder_pid = session_pid(*holder);
  ASSERT_TRUE(holder->execute("LOCK TABLE listings IN ACCESS EXCLUSIVE MODE"));
  std::vector<std::int64_t> calls;
  for (int i = 0; i < kCalls; ++i) {
    calls.push_back(client.send_request(
        "tools/call", json::Object{{"name", "get_listing"},
                                   {"arguments", json::Object{{"listing_id", listing_id}}}}));
  }
  ASSERT_TRUE(waiter_on(holder_pid, 5s)) << "no call waited on the lock";
  std::this_thread::sleep_for(200ms);  // the other calls take every worker and queue behind them

  // Neither needs the database: a call whose arguments do not decode is refused before its tool.
  struct Prompt {
    const char* name;
    std::string method;
    json::Object params;
    const char* answer_member;
    std::string answer;
  };
  const std::vector<Prompt> prompt = {
      {"ping", "ping", {}, "result", "{}"},
      {"a call whose arguments do not decode", "tools/call",
       json::Object{{"name", "get_listing"}, {"arguments", json::Object{{"listing_id", 5}}}},
       "error",
       R"({"code":-32602,"message":"failed to deserialize parameters: invalid type: )"
       R"(integer `5`, expected a string"})"},
  };
  // Each is sent a few times: behind the calls, every one would wait until the lock goes. The
  // quickest shows what the sidecar takes, apart from a loaded machine's pauses in scheduling.
  constexpr int kTries = 5;
  for (const Prompt& request : prompt) {
    SCOPED_TRACE(request.name);
    auto quickest = Clock::duration::max();
    for (int attempt = 0; attempt < kTries; ++attempt) {
      const auto sent = Clock::now();
      const std::int64_t id = client.send_request(request.method, request.params);
      const std::optional<json::Value> answer = client.wait_response(id, 2s);
      quickest = std::min(quickest, Clock::now() - sent);
      ASSERT_TRUE(answer.has_value()) << "it waited behind the calls";
      const json::Value* member = answer->find(request.answer_member);
      ASSERT_NE(member, nullptr) << json::to_compact(*answer);
      EXPECT_EQ(json::to_compact(*member), request.answer);
    }
    EXPECT_LT(quickest, test_support::for_this_build(50ms))
        << std::chrono::duration_cast<std::chrono::milliseconds>(quickest).count() << " ms";
  }
  holder.reset();
  for (const std::int64_t call : calls) {
    const std::optional<json::Value> answered = client.wait_response(call, 30s);
    ASSERT_TRUE(answered.has_value()) << "call " << call << " lost its answer";
    const ToolText found = tool_text(*answered);
    EXPECT_FALSE(found.is_error) << found.text;
  }
}

// Calls beyond what the workers for calls can take wait for a worker, and their time runs while
// they wait: every call on a locked table is answered at its timeout, counted from its request,
// whether it waited on the lock, for the one connection or for a worker. A call that was still
// queued at its timeout never ran: it wrote nothing and holds no key, so its retry goes through.
TEST_F(TimeoutCleanup, CallsQueuedForAWorkerAreAnsweredAtTheirTimeoutAndNeverRun) {
  constexpr auto kToolTimeout = 1500ms;
  McpClient client(sidecar_environment(std::to_string(kToolTimeout.count()), "1"));
  client.handshake();
  const std::string listing_id = create_listing(client);

  std::optional<pg::Transaction> holder = begin_other_session();
  ASSERT_TRUE(holder);
  ASSERT_TRUE(holder->execute("LOCK TABLE listings IN ACCESS EXCLUSIVE MODE"));
  // The sidecar has a worker for calls per processor and per connection: these take them all,
  // with some to spare, so that the listing created last has to queue.
  const int blocked = static_cast<int>(std::max(1U, std::thread::hardware_concurrency())) + 5;
  std::vector<std::pair<std::int64_t, Clock::time_point>> calls;
  for (int i = 0; i < blocked; ++i) {
    calls.emplace_back(
        client.send_request("tools/call",
                            json::Object{{"name", "get_listing"},
                                         {"arguments", json::Object{{"listing_id", listing_id}}}}),
        Clock::now());
  }
  const std::string key = unique_text("create-queued-");
  calls.emplace_back(
      client.send_request("tools/call",
                          json::Object{{"name", "create_listing"},
                                       {"arguments", berlin_laptop_arguments(key, owner_)}}),
      Clock::now());

  for (const auto& [id, sent] : calls) {
    SCOPED_TRACE("call " + std::to_string(id));
    const std::optional<json::Value> answer = client.wait_response(id, 30s);
    const auto took = Clock::now() - sent;
    ASSERT_TRUE(answer.has_value()) << "the call lost its answer";
    const ToolText text = tool_text(*answer);
    EXPECT_TRUE(text.is_error);
    EXPECT_EQ(text.text, kTimeoutText);
    EXPECT_GE(took, kToolTimeout);
    EXPECT_LT(took, kToolTimeout + test_support::for_this_build(1000ms))
        << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
  }
  holder.reset();

  EXPECT_EQ(
      count("SELECT count(*)::int8 AS n FROM listings WHERE create_idempotency_key = $1", key), 0);
  const ToolText retried =
      tool_text(client.call_tool("create_listing", berlin_laptop_arguments(key, owner_)));
  EXPECT_FALSE(retried.is_error) << retried.text;
  EXPECT_EQ(
      count("SELECT count(*)::int8 AS n FROM listings WHERE create_idempotency_key = $1", key), 1);
}

// Calls still running when the client ends its input are timed out at once, as at their
// deadline: the sidecar cancels their inserts, hands their listings to the releaser and frees
// them before it exits, once the lock lets it. None of them is answered.
TEST_F(TimeoutCleanup, CallsStillRunningAtTheEndOfInputLeaveTheirListingsFree) {
  constexpr int kCalls = 5;
  constexpr auto kLockAfterTheEnd = 1s;
  McpClient client(sidecar_environment("10000", std::to_string(kCalls)));
  client.handshake();
  std::vector<std::string> listings;
  for (int i = 0; i < kCalls; ++i) listings.push_back(create_listing(client));

  std::optional<pg::Transaction> holder =
      open_behind_a_lock(client, listings, "ACCESS EXCLUSIVE").holder;
  ASSERT_TRUE(holder);
  client.process().close_input();
  std::this_thread::sleep_for(kLockAfterTheEnd);
  holder.reset();
  const auto unlocked = Clock::now();
  EXPECT_EQ(client.process().wait_exit(10s), 0);
  EXPECT_LT(Clock::now() - unlocked, test_support::for_this_build(1s))
      << std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - unlocked).count()
      << " ms";
  EXPECT_EQ(client.process().read_rest(1s), "");
  for (const std::string& listing_id : listings) {
    SCOPED_TRACE(listing_id);
    EXPECT_EQ(active_leases(listing_id), 0);
    EXPECT_EQ(negotiations(listing_id), 0);
  }
}

// The exit waits 5 seconds at most, in all, for what it waits for: a release that a lock holds
// well past that, and a call cut at the end of input whose statement the server does not end (its
// server process stopped, so the cancel goes unanswered). The sidecar exits at the bound and
// leaves the listing reserved, as after a crash, once the try it had sent last gives up on the
// lock; woken, the stopped server process ends the cut call's insert.
TEST_F(TimeoutCleanup, TheExitWaitsForTheReleasesNoLongerThanItsBound) {
  constexpr auto kBound = 5s;
  McpClient client(sidecar_environment("10000"));
  client.handshake();
  const std::string listing_id = create_listing(client);

  std::optional<pg::Transaction> holder =
      open_behind_a_lock(client, {listing_id}, "ACCESS EXCLUSIVE").holder;
  ASSERT_TRUE(holder);
  std::optional<pg::Transaction> listings_holder = begin_other_session();
  ASSERT_TRUE(listings_holder);
  const std::int32_t listings_holder_pid = session_pid(*listings_holder);
  ASSERT_TRUE(listings_holder->execute("LOCK TABLE listings IN SHARE MODE"));
  const std::string key = unique_text("create-stopped-");
  client.send_request("tools/call",
                      json::Object{{"name", "create_listing"},
                                   {"arguments", berlin_laptop_arguments(key, owner_)}});
  const auto waiter = waiter_on(listings_holder_pid, 5s);
  ASSERT_TRUE(waiter) << "the insert never waited on the lock";
  {
    const test_support::StoppedProcess stopped(waiter->first);
    ASSERT_TRUE(stopped.stopped());
    client.process().close_input();
    const auto ended = Clock::now();
    EXPECT_EQ(client.process().wait_exit(2 * kBound + test_support::for_this_build(2s)), 0);
    const auto took = Clock::now() - ended;
    EXPECT_GE(took, kBound - 100ms);
    EXPECT_LT(took, kBound + test_support::for_this_build(500ms))
        << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
  }
  // The try in progress at the exit waits on the lock a moment longer on the server, and the
  // woken server process takes the cancel it was sent.
  std::this_thread::sleep_for(500ms);
  listings_holder.reset();
  holder.reset();
  EXPECT_EQ(active_leases(listing_id), 1);
  EXPECT_EQ(negotiations(listing_id), 0);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(
      count("SELECT count(*)::int8 AS n FROM listings WHERE create_idempotency_key = $1", key), 0);
}

// Calls cut at the end of input while a write of theirs waits on a lock that lets their reads
// through (SHARE): the listing's insert, or the audit event that follows the listing's insert or
// an offer's move. The exit waits until the server has ended those writes, and comes within
// moments of the close; the lock ends a second after the close, and nothing of the calls is
// stored after the exit.
TEST_F(TimeoutCleanup, WritesOfCallsCutAtTheEndOfInputNeverLandAfterTheExit) {
  constexpr int kCalls = 5;
  constexpr auto kLockAfterTheEnd = 1s;
  struct Case {
    std::string_view tool;
    std::string_view locked_table;
  };
  for (const Case& c : {Case{"create_listing", "listings"}, Case{"create_listing", "audit_events"},
                        Case{"submit_offer", "audit_events"}}) {
    SCOPED_TRACE(std::string(c.tool) + " behind " + std::string(c.locked_table));
    McpClient client(sidecar_environment("10000", std::to_string(kCalls)));
    client.handshake();
    std::vector<json::Object> calls;
    std::string keys;  // of the calls, comma-separated
    for (int i = 0; i < kCalls; ++i) {
      const std::string key = unique_text("cut-");
      keys += (keys.empty() ? "" : ",") + key;
      if (c.tool == "create_listing") {
        calls.push_back(berlin_laptop_arguments(key, owner_));
        continue;
      }
      const std::string listing_id = create_listing(client);
      const ToolText opened = tool_text(
          client.call_tool("open_negotiation", open_arguments(listing_id, unique_text("open-"))));
      ASSERT_FALSE(opened.is_error) << opened.text;
      calls.push_back(json::Object{{"negotiation_id", "neg_" + listing_id},
                                   {"offer_currency", "EUR"},
                                   {"offer_amount", 950.0},
                                   {"idempotency_key", key}});
    }
    // What the calls stored: their listings and their audit events.
    const auto stored = [&] {
      return count(
          "SELECT ((SELECT count(*) FROM listings WHERE create_idempotency_key = "
          "ANY(string_to_array($1, ','))) + (SELECT count(*) FROM audit_events WHERE "
          "idempotency_key = ANY(string_to_array($1, ','))))::int8 AS n",
          keys);
    };

    std::optional<pg::Transaction> holder = begin_other_session();
    ASSERT_TRUE(holder);
    const std::int32_t holder_pid = session_pid(*holder);
    ASSERT_TRUE(holder->execute("LOCK TABLE " + std::string(c.locked_table) + " IN SHARE MODE"));
    for (const json::Object& arguments : calls) {
      client.send_request("tools/call",
                          json::Object{{"name", std::string(c.tool)}, {"arguments", arguments}});
    }
    ASSERT_TRUE(sessions_wait_on(holder_pid, kCalls, 5s)) << "the calls never waited on the lock";
    std::this_thread::sleep_for(300ms);
    client.process().close_input();
    const auto closed = Clock::now();
    EXPECT_EQ(client.process().wait_exit(10s), 0);
    const auto exited = Clock::now();
    EXPECT_LT(exited - closed, test_support::for_this_build(1s))
        << std::chrono::duration_cast<std::chrono::milliseconds>(exited - closed).count() << " ms";
    const std::int64_t stored_at_exit = stored();
    std::this_thread::sleep_until(closed + kLockAfterTheEnd);
    holder.reset();
    std::this_thread::sleep_for(500ms);  // for a write that the lock's end would still let through
    EXPECT_EQ(stored(), stored_at_exit);
    EXPECT_EQ(stored_at_exit, c.locked_table == "audit_events" && c.tool == "create_listing"
                                  ? kCalls  // the listings, stored before their events
                                  : 0);
  }
}

// Inserts that begin late in their calls (their listings were locked for half the calls' time)
// and then wait on the negotiations: the server ends them at the calls' deadline, so a lock
// that ends right after the "timed out" answers lets none of them store its negotiation.
TEST_F(TimeoutCleanup, InsertsThatBeganLateInTheirCallsEndAtTheCallsDeadline) {
  constexpr int kCalls = 3;
  constexpr auto kToolTimeout = test_support::kSanitized ? 3000ms : 1000ms;
  McpClient client(
      sidecar_environment(std::to_string(kToolTimeout.count()), std::to_string(kCalls)));
  client.handshake();
  std::vector<std::string> listings;
  for (int i = 0; i < kCalls; ++i) listings.push_back(create_listing(client));

  std::optional<pg::Transaction> negotiations_holder = begin_other_session();
  ASSERT_TRUE(negotiations_holder);
  ASSERT_TRUE(negotiations_holder->execute("LOCK TABLE negotiations IN SHARE ROW EXCLUSIVE MODE"));
  std::optional<pg::Transaction> listings_holder = begin_other_session();
  ASSERT_TRUE(listings_holder);
  for (const std::string& listing_id : listings) {
    ASSERT_TRUE(
        listings_holder->execute("SELECT listing_id FROM listings WHERE listing_id = $1 FOR UPDATE",
                                 {pg::Param::text(listing_id)}));
  }
  std::vector<std::int64_t> calls;
  for (const std::string& listing_id : listings) {
    calls.push_back(client.send_request(
        "tools/call",
        json::Object{{"name", "open_negotiation"},
                     {"arguments", open_arguments(listing_id, unique_text("open-"))}}));
  }
  std::this_thread::sleep_for(kToolTimeout / 2);
  listings_holder.reset();
  for (const std::int64_t id : calls) {
    const std::optional<json::Value> answer = client.wait_response(id, 10s);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(tool_text(*answer).text, kTimeoutText);
  }
  negotiations_holder.reset();
  const auto unlocked = Clock::now();
  for (const std::string& listing_id : listings) {
    SCOPED_TRACE(listing_id);
    while (active_leases(listing_id) != 0 &&
           Clock::now() - unlocked < test_support::for_this_build(3s)) {
      std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(active_leases(listing_id), 0);
    EXPECT_EQ(negotiations(listing_id), 0);
  }
}

}  // namespace
}  // namespace e2e
