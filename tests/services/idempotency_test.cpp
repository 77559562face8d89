/*
 * Exercises the cycle that gives a repeated call the first call's answer instead of running it
 * twice. begin opens an in-flight record and says Proceed, or finds an existing one and answers
 * InFlight, Replay or a Conflict error; complete and fail store the payload that later begins
 * replay. Subject, operation and key select the record, while the fingerprint is only compared
 * with it, so finishing needs an earlier begin with the same three. Other tests drive the store
 * directly to check overwriting, exact round trips and use from several threads.
 */
#include "services/idempotency.hpp"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <barrier>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "json/value.hpp"
#include "json/write.hpp"

namespace services {
namespace {

// Time enters begin as text, so the record's time members can be compared exactly without a clock.
constexpr std::string_view kBegunAt = "2026-03-01T10:00:00Z";

// The defaults decide where the record lands: tests that use them look it up as user-1,
// submit_offer and k1. Each parameter can be varied alone to show what it changes.
IdempotencyRequest request(std::string_view key = "k1", std::string_view fingerprint = "{\"a\":1}",
                           IdempotencyOperation operation = IdempotencyOperation::SubmitOffer,
                           std::string_view subject = "user-1") {
  return IdempotencyRequest{.actor_subject = subject,
                            .idempotency_key = key,
                            .request_fingerprint = fingerprint,
                            .ttl_seconds = 86400,
                            .operation = operation};
}

// The streamed message is evaluated only when the expectation fails, so error() is not called on a
// successful result. After a failure the in-flight fallback lets the test go on without reading a
// missing value.
IdempotencyDecision begin_ok(IdempotencyStore& store, const IdempotencyRequest& r) {
  auto decision = idempotency::begin(store, r, kBegunAt);
  EXPECT_TRUE(decision.has_value()) << decision.error().message;
  return decision.value_or(IdempotencyDecision::in_flight());
}

TEST(IdempotencyValidationTest, FirstFailureWins) {
  struct Case {
    std::string name;
    IdempotencyRequest request;
    std::string message;
  };
  // The request members run subject, key, fingerprint, ttl. The row with both subject and key
  // empty fixes the order of the checks, because only the key's message may come back.
  const Case cases[] = {
      {"blank key", {"u", "   ", "f", 1}, "idempotency_key must not be empty"},
      {"key of Unicode white space",
       {"u", "\u00a0\u2003\t\n", "f", 1},
       "idempotency_key must not be empty"},
      {"key tested before subject", {"", "", "f", 1}, "idempotency_key must not be empty"},
      {"blank subject", {" ", "k", "f", 1}, "actor_subject must not be empty"},
      {"blank fingerprint", {"u", "k", "\r\n", 1}, "request_fingerprint must not be empty"},
      {"zero ttl", {"u", "k", "f", 0}, "ttl_seconds must be positive"},
      {"negative ttl", {"u", "k", "f", -5}, "ttl_seconds must be positive"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    IdempotencyStore store;
    const auto decision = idempotency::begin(store, c.request, kBegunAt);
    ASSERT_FALSE(decision.has_value());
    EXPECT_EQ(decision.error(), (IdempotencyError{IdempotencyErrorKind::Validation, c.message}));
    // A refused begin must leave no record under the parts it was given, or a later lookup would
    // find a call that never started.
    EXPECT_FALSE(store.get(
        {c.request.actor_subject, to_text(c.request.operation), c.request.idempotency_key}));
  }
  // Trimming only tests for emptiness: a key with a zero-width character is not blank.
  EXPECT_TRUE(idempotency::validate_idempotency_input({"u", " \u200b ", "f", 1}).has_value());
}

TEST(IdempotencyTest, FirstBeginOpensAnInFlightRecord) {
  IdempotencyStore store;
  // The blanks around the key are deliberate: it passes the emptiness check and must be stored and
  // found untrimmed.
  const IdempotencyRequest r = request(" k1 ", "fp", IdempotencyOperation::OpenNegotiation);
  EXPECT_EQ(begin_ok(store, r), IdempotencyDecision::proceed());

  const auto record = store.get({"user-1", "open_negotiation", " k1 "});
  ASSERT_TRUE(record.has_value());
  // expires_at is not a computed instant but the start text with the ttl appended: 86400 gives
  // "+86400s" after the Z.
  EXPECT_EQ(*record, (IdempotencyRecord{.idempotency_key = " k1 ",
                                        .actor_subject = "user-1",
                                        .operation = "open_negotiation",
                                        .request_fingerprint = "fp",
                                        .expires_at = "2026-03-01T10:00:00Z+86400s",
                                        .created_at = std::string(kBegunAt),
                                        .updated_at = std::string(kBegunAt),
                                        .response_payload = std::nullopt,
                                        .state = IdempotencyState::InFlight}));
}

TEST(IdempotencyTest, StateMachine) {
  IdempotencyStore store;
  const IdempotencyRequest r = request();
  ASSERT_EQ(begin_ok(store, r), IdempotencyDecision::proceed());

  // Repeat while the first is running.
  EXPECT_EQ(begin_ok(store, r), IdempotencyDecision::in_flight());
  // A repeat during the first call is a decision, not an error, in begin's result. This function
  // supplies the matching Conflict error separately.
  EXPECT_EQ(
      idempotency::idempotency_in_flight_error(),
      (IdempotencyError{IdempotencyErrorKind::Conflict, "idempotency key is still in flight"}));

  // Another body under the same key, in flight and after completion alike.
  const IdempotencyError reused{IdempotencyErrorKind::Conflict,
                                "idempotency key reused with a different request fingerprint"};
  // The fingerprint outranks the state: a different body gets the reuse error here, while the
  // record is in flight, and again below, once a response could be replayed.
  EXPECT_EQ(idempotency::begin(store, request("k1", "{\"a\":2}"), kBegunAt).error(), reused);

  const json::Value response = json::Object{{"negotiation_id", "neg_1"}, {"version", 2}};
  ASSERT_TRUE(idempotency::complete(store, r, response).has_value());
  EXPECT_EQ(begin_ok(store, r), IdempotencyDecision::replay(response));
  // The second replay shows that reading the response does not use it up.
  EXPECT_EQ(begin_ok(store, r), IdempotencyDecision::replay(response));
  EXPECT_EQ(idempotency::begin(store, request("k1", "{\"a\":2}"), kBegunAt).error(), reused);

  const auto record = store.get({"user-1", "submit_offer", "k1"});
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->state, IdempotencyState::Completed);
  // Completion is given no time, so updated_at keeps the value set by begin.
  EXPECT_EQ(record->updated_at, kBegunAt);
}

TEST(IdempotencyTest, FailedRecordReplaysItsFailurePayload) {
  IdempotencyStore store;
  const IdempotencyRequest r = request("k", "fp", IdempotencyOperation::OpenNegotiation);
  ASSERT_EQ(begin_ok(store, r), IdempotencyDecision::proceed());
  const json::Value failure = json::Object{{"error", "listing is not active"}};
  ASSERT_TRUE(idempotency::fail(store, r, failure).has_value());
  // A failure replays just as a success does, so the decision alone does not tell them apart; the
  // stored state does.
  for (int repeat = 0; repeat < 2; ++repeat) {
    EXPECT_EQ(begin_ok(store, r), IdempotencyDecision::replay(failure));
  }
  EXPECT_EQ(store.get({"user-1", "open_negotiation", "k"})->state, IdempotencyState::Failed);
}

TEST(IdempotencyTest, KeysAreSubjectOperationAndExactKeyText) {
  IdempotencyStore store;
  // This record stays in flight for the whole test. If " k" were trimmed or "K" folded to lower
  // case, the request would hit it and get InFlight instead of Proceed.
  ASSERT_EQ(begin_ok(store, request("k")), IdempotencyDecision::proceed());
  const struct {
    std::string name;
    IdempotencyRequest request;
  } others[] = {
      {"key with a leading blank", request(" k")},
      {"key in upper case", request("K")},
      {"another operation", request("k", "{\"a\":1}", IdempotencyOperation::AcceptNegotiation)},
      {"another subject", request("k", "{\"a\":1}", IdempotencyOperation::SubmitOffer, "user-2")},
  };
  for (const auto& other : others) {
    SCOPED_TRACE(other.name);
    EXPECT_EQ(begin_ok(store, other.request), IdempotencyDecision::proceed());
  }
}

TEST(IdempotencyTest, FinishingAnUnknownKeyIsAStorageError) {
  IdempotencyStore store;
  // The missing record surfaces with kind Storage, and the repository's own kind survives only as
  // the "NotFound: " prefix of the message.
  const IdempotencyError not_found{IdempotencyErrorKind::Storage,
                                   "NotFound: idempotency record not found"};
  EXPECT_EQ(idempotency::complete(store, request(), json::Value()).error(), not_found);
  EXPECT_EQ(idempotency::fail(store, request(), json::Value()).error(), not_found);
}

TEST(IdempotencyStoreTest, InsertNeverOverwrites) {
  IdempotencyStore store;
  IdempotencyRecord first{.idempotency_key = "k",
                          .actor_subject = "u",
                          .operation = "op",
                          .request_fingerprint = "one"};
  ASSERT_TRUE(store.insert(first).has_value());
  IdempotencyRecord second = first;
  // Only the fingerprint differs, so both records share one key and the reads below reveal which
  // of them was kept.
  second.request_fingerprint = "two";
  const auto inserted = store.insert(second);
  ASSERT_FALSE(inserted.has_value());
  EXPECT_EQ(inserted.error().to_string(), "Conflict: idempotency record already exists");
  EXPECT_EQ(store.get({"u", "op", "k"}), first);
  // find_or_insert hands back the record already present instead of reporting a conflict, and the
  // read after it confirms that nothing was replaced.
  EXPECT_EQ(store.find_or_insert(second), first);
  EXPECT_EQ(store.get({"u", "op", "k"}), first);
}

TEST(IdempotencyStoreTest, LaterFinishOverwritesStateAndPayload) {
  IdempotencyStore store;
  ASSERT_TRUE(
      store
          .insert(
              {.idempotency_key = "k", .actor_subject = "u", .operation = "op", .updated_at = "t0"})
          .has_value());
  ASSERT_TRUE(store.complete({"u", "op", "k"}, json::Value(1)).has_value());
  // The store accepts a second finish: the last one decides both state and payload, while
  // updated_at stays at "t0".
  ASSERT_TRUE(store.fail({"u", "op", "k"}, json::Value("x")).has_value());
  const auto record = store.get({"u", "op", "k"});
  EXPECT_EQ(record->state, IdempotencyState::Failed);
  EXPECT_EQ(record->response_payload, json::Value("x"));
  EXPECT_EQ(record->updated_at, "t0");
}

// The store packs what it keeps; every member must come back exactly, whatever its payload.
TEST(IdempotencyStoreTest, RecordsComeBackExactly) {
  // The texts differ in length, from an empty created_at to a fingerprint of 300 characters, so
  // members that got mixed up or cut short would show.
  const IdempotencyRecord base{.idempotency_key = "k",
                               .actor_subject = "u",
                               .operation = "op",
                               .request_fingerprint = std::string(300, 'f'),
                               .expires_at = "e",
                               .created_at = "",
                               .updated_at = "t0"};
  // These values are easily changed on the way through a text form: 12.0 could return as an
  // integer, -0.0 could lose its sign, and infinity has no JSON number. The last payload tests
  // sheer length.
  const json::Value payloads[] = {
      json::Object{{"amount", 12.0}, {"city", "Zürich"}, {"zero", -0.0}},
      json::Object{{"amount", std::numeric_limits<double>::infinity()}},
      json::Value(std::string(20'000, 'x')),
  };
  for (const json::Value& payload : payloads) {
    SCOPED_TRACE(json::to_compact(payload).substr(0, 40));
    IdempotencyStore store;
    IdempotencyRecord stored = base;
    stored.state = IdempotencyState::Completed;
    stored.response_payload = payload;
    ASSERT_TRUE(store.insert(stored).has_value());
    const auto inserted = store.get({"u", "op", "k"});
    ASSERT_TRUE(inserted.has_value());
    EXPECT_EQ(inserted->response_payload, payload);
    // Floating-point equality treats -0.0 and 0.0 as the same, so the written text is compared as
    // well.
    EXPECT_EQ(json::to_compact(*inserted->response_payload), json::to_compact(payload));
    EXPECT_EQ(inserted->request_fingerprint, base.request_fingerprint);

    // The first half covered a payload that arrives with insert; this covers one that arrives by
    // finishing an existing record, which must change state and payload and nothing else.
    ASSERT_TRUE(store.fail({"u", "op", "k"}, payload).has_value());
    const auto failed = store.get({"u", "op", "k"});
    ASSERT_TRUE(failed.has_value());
    IdempotencyRecord expected = base;
    expected.state = IdempotencyState::Failed;
    expected.response_payload = payload;
    EXPECT_EQ(*failed, expected);
    EXPECT_EQ(json::to_compact(*failed->response_payload), json::to_compact(payload));
  }
}

// Completing with the call's shared texts keeps the fingerprint's text whichever text is offered
// for it: only an equal one may stand in for the record's own copy.
TEST(IdempotencyStoreTest, CompletingWithSharedTextsKeepsTheFingerprint) {
  // Both bodies are slices of one text: offset 0 is the bracket, 1 to 7 hold {"a":1}, 8 is the
  // comma and 9 to 15 hold {"b":2}.
  const repositories::SharedText call_texts(R"([{"a":1},{"b":2}])");
  const struct {
    const char* name;
    repositories::SharedText offered;
  } cases[] = {{"equal", call_texts.slice(1, 7)}, {"different", call_texts.slice(9, 7)}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    IdempotencyStore store;
    const IdempotencyRequest r = request("k1", R"({"a":1})");
    ASSERT_EQ(begin_ok(store, r), IdempotencyDecision::proceed());
    // The response is {"b":2} in both cases. In the "different" case the same slice is also
    // offered as the fingerprint, and the record must still hold {"a":1}.
    ASSERT_TRUE(
        idempotency::complete(
            store, r, repositories::StoredJson::of_exact_text(call_texts.slice(9, 7)), &c.offered)
            .has_value());

    const auto record = store.get({"user-1", "submit_offer", "k1"});
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->request_fingerprint, R"({"a":1})");
    EXPECT_EQ(record->response_payload, json::Value(json::Object{{"b", 2}}));
    EXPECT_EQ(begin_ok(store, r), IdempotencyDecision::replay(json::Object{{"b", 2}}));
  }
}

// Many identical first calls at once: exactly one proceeds, every other one sees the record
// in flight; none fails with an internal error.
TEST(IdempotencyConcurrentTest, ConcurrentIdenticalFirstCallsProceedOnce) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 200;
  IdempotencyStore store;
  // One counter per round, so a double Proceed in one round cannot be hidden by a missing one in
  // another.
  std::array<std::atomic<int>, kRounds> proceeded{};
  std::array<std::atomic<int>, kRounds> in_flight{};
  std::atomic<int> errors = 0;
  std::barrier round_start(kThreads);
  {
    // The inner block matters: leaving it destroys the jthreads, which joins them before the
    // counters are read.
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&] {
        for (int round = 0; round < kRounds; ++round) {
          const std::string key = "key-" + std::to_string(round);
          // The barrier releases all eight threads together in each round, so their begins for the
          // new key compete. The key text is built beforehand to keep the calls close.
          round_start.arrive_and_wait();
          const auto decision = idempotency::begin(store, request(key), kBegunAt);
          if (!decision) {
            ++errors;
          } else if (decision->kind == IdempotencyDecision::Kind::Proceed) {
            ++proceeded[round];
          } else if (decision->kind == IdempotencyDecision::Kind::InFlight) {
            ++in_flight[round];
          }
        }
      });
    }
  }
  EXPECT_EQ(errors.load(), 0);
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    EXPECT_EQ(proceeded[round].load(), 1);
    // One thread proceeds and the other seven see the open record. Nothing completes here, so a
    // Replay would go uncounted and make this sum fall short.
    EXPECT_EQ(in_flight[round].load(), kThreads - 1);
  }
}

// Calls that complete while others begin: every begin answers Proceed, InFlight or the
// completed response, never an error.
TEST(IdempotencyConcurrentTest, ConcurrentBeginsAndCompletions) {
  IdempotencyStore store;
  constexpr int kKeys = 200;
  std::atomic<int> errors = 0;
  std::vector<std::jthread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int k = 0; k < kKeys; ++k) {
        const std::string key = "k" + std::to_string(k);
        const IdempotencyRequest r = request(key);
        const auto decision = idempotency::begin(store, r, kBegunAt);
        if (!decision) {
          ++errors;
        } else if (decision->kind == IdempotencyDecision::Kind::Proceed) {
          // Only the thread told to proceed finishes the record, so it is known to exist. Using
          // the key as the payload lets the branch below detect a response replayed from another
          // key.
          if (!idempotency::complete(store, r, json::Value(key))) ++errors;
        } else if (decision->kind == IdempotencyDecision::Kind::Replay &&
                   decision->replayed_payload != json::Value(key)) {
          ++errors;
        }
      }
    });
  }
  // Clearing the vector joins the threads, so every completion has run before the states are read.
  threads.clear();
  EXPECT_EQ(errors.load(), 0);
  for (int k = 0; k < kKeys; ++k) {
    const std::string key = "k" + std::to_string(k);
    EXPECT_EQ(store.get({"user-1", "submit_offer", key})->state, IdempotencyState::Completed);
  }
}

}  // namespace
}  // namespace services
