/*
 * Checks that the in-memory audit log and outbox give back what was put in, in order and field for
 * field, and that events without an id of their own get distinct numbers, also under concurrent
 * appends. The two builders fill an event with fixed values, so a test changes just the fields it
 * is about and derives its expected event from the same builder. The last test takes
 * SequenceCounter by itself to the end of its range.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "repositories/memory/in_memory_audit_event_repository.hpp"
#include "repositories/memory/in_memory_outbox_event_repository.hpp"
#include "repositories/memory/sequence_counter.hpp"
#include "repositories/support/run_concurrently.hpp"

namespace repositories {
namespace {

using test_support::run_concurrently;

// The auto parameter makes this a template, so it takes the events of either store; the order is
// kept, as the tests compare it.
std::vector<std::int64_t> ids_of(const auto& events) {
  std::vector<std::int64_t> ids;
  for (const auto& event : events) ids.push_back(event.id);
  return ids;
}

AuditEvent audit_event(std::int64_t id) {
  return {.id = id,
          .entity_type = "negotiation",
          .entity_id = "neg_lst_000001",
          .action = "submit_offer",
          .actor_subject = "buyer-1",
          .actor_role = "BuyerNegotiator",
          .scopes = {"NegotiationOfferSubmit"},
          .request_id = std::nullopt,
          .idempotency_key = "k",
          .payload = json::Object{},
          .created_at = "2026-03-01T10:00:00Z"};
}

OutboxEvent outbox_event(std::int64_t id) {
  return {.id = id,
          .topic = "negotiation.offer_submitted",
          .aggregate_type = "negotiation",
          .aggregate_id = "neg_lst_000001",
          .payload = json::Object{},
          .available_at = "2026-03-01T10:00:00Z",
          .published_at = std::nullopt,
          .attempt_count = 0,
          .created_at = "2026-03-01T10:00:00Z"};
}

TEST(InMemoryEventRepositoriesTest, RecordsWithoutIdAreNumberedPerStoreAndKeptAsGiven) {
  InMemoryAuditEventRepository audit;
  InMemoryOutboxEventRepository outbox;

  // An id of zero or below counts as none and is replaced by the next number. The 7 is kept and
  // does not move the numbering: the draws around it are 1, 2, then 3 for the -3 and 4 for the
  // last 0.
  for (const std::int64_t id : {0, 0, 7, -3, 0}) ASSERT_TRUE(audit.append(audit_event(id)));
  ASSERT_TRUE(outbox.enqueue(outbox_event(0)));

  EXPECT_EQ(ids_of(audit.events()), (std::vector<std::int64_t>{1, 2, 7, 3, 4}));
  // The outbox starts at 1 although the audit log has already drawn four numbers: each store
  // counts for itself.
  EXPECT_EQ(ids_of(outbox.events()), (std::vector<std::int64_t>{1}));
  AuditEvent expected = audit_event(0);
  expected.id = 1;
  EXPECT_EQ(audit.events().front(), expected);
  OutboxEvent expected_outbox = outbox_event(0);
  expected_outbox.id = 1;
  EXPECT_EQ(outbox.events().front(), expected_outbox);
}

// The log keeps the order of its appends, not of its ids: ids appended from 40 down come back so.
TEST(InMemoryEventRepositoriesTest, ManyAppendsComeBackInTheOrderAppended) {
  // Descending ids tell the two orders apart; with rising ids a store that sorted by id would pass
  // as well.
  InMemoryAuditEventRepository audit;
  std::vector<std::int64_t> appended;
  for (std::int64_t id = 40; id > 0; --id) {
    ASSERT_TRUE(audit.append(audit_event(id)));
    appended.push_back(id);
  }
  EXPECT_EQ(ids_of(audit.events()), appended);
}

// What a store keeps is packed; each of these must come back exactly as it went in.
TEST(InMemoryEventRepositoriesTest, StoredEventsComeBackExactly) {
  const std::string long_text(20'000, 'z');  // a length that takes three bytes to write
  AuditEvent full = audit_event(0);
  full.entity_id = long_text;
  full.actor_role = "";
  full.scopes = {"A", "A", "AB", "A", "", "", "Zürich"};  // repeated and empty texts
  // Present but empty here, while the key on the next line is absent: the store must keep these
  // two apart.
  full.request_id = "";
  full.idempotency_key = std::nullopt;
  full.payload = json::Object{{"amount", 12.0}, {"text", long_text}, {"list", json::Array{-0.0}}};
  AuditEvent no_scopes = audit_event(0);
  // An empty list of scopes is a case of its own, next to the list above that holds empty texts.
  no_scopes.scopes = {};
  AuditEvent not_finite = audit_event(0);
  // JSON text has no way to write infinity, so a payload kept as plain JSON text could not bring
  // this one back.
  not_finite.payload = json::Object{{"amount", std::numeric_limits<double>::infinity()}};
  OutboxEvent published = outbox_event(0);
  published.published_at = "2026-03-02T10:00:00Z";
  published.attempt_count = -2;
  // Differs from available_at, which keeps the builder's value, so that mixing up the two times
  // would show.
  published.created_at = "2026-03-01T09:00:00Z";
  published.payload = json::Array{"a", 1, nullptr, true};

  InMemoryAuditEventRepository audit;
  InMemoryOutboxEventRepository outbox;
  const std::vector<AuditEvent> audited{full, no_scopes, not_finite};
  for (const AuditEvent& event : audited) ASSERT_TRUE(audit.append(event));
  ASSERT_TRUE(outbox.enqueue(published));

  // Read after all three appends, so an event that spoiled its neighbours in the store would show
  // too.
  const std::vector<AuditEvent> kept = audit.events();
  ASSERT_EQ(kept.size(), audited.size());
  for (std::size_t i = 0; i < kept.size(); ++i) {
    SCOPED_TRACE(i);
    AuditEvent expected = audited[i];
    // The events went in with id 0 and are numbered in order from 1, so index 2 comes back with id
    // 3; everything else must be as given.
    expected.id = static_cast<std::int64_t>(i) + 1;
    EXPECT_EQ(kept[i], expected);
  }
  published.id = 1;
  EXPECT_EQ(outbox.events(), std::vector<OutboxEvent>{published});
}

TEST(InMemoryEventRepositoriesTest, ConcurrentAppendsGetDistinctNumbers) {
  InMemoryAuditEventRepository audit;
  constexpr int kThreads = 8;
  constexpr int kPerThread = 50;

  run_concurrently(kThreads, [&](int) {
    // Id 0 makes each append draw a number, so the eight threads compete for the same sequence.
    for (int n = 0; n < kPerThread; ++n) ASSERT_TRUE(audit.append(audit_event(0)));
  });

  const std::vector<std::int64_t> ids = ids_of(audit.events());
  const std::set<std::int64_t> distinct(ids.begin(), ids.end());
  // 400 distinct ids with 1 as the lowest and 400 as the highest leave room for neither a gap nor
  // a repeat.
  EXPECT_EQ(distinct.size(), std::size_t{kThreads * kPerThread});
  EXPECT_EQ(*distinct.begin(), 1);
  EXPECT_EQ(*distinct.rbegin(), kThreads * kPerThread);
}

TEST(SequenceCounterTest, ACounterThatCannotAdvanceRefusesEveryDraw) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  // One draw is left: it gives kMax - 1, and kMax itself is never handed out, as nothing could
  // follow it.
  SequenceCounter<std::int64_t> counter(kMax - 1);

  EXPECT_EQ(counter.draw(), kMax - 1);
  EXPECT_EQ(counter.draw(), std::nullopt);
  // Drawing again after a refusal must neither wrap around nor start handing out numbers again.
  EXPECT_EQ(counter.draw(), std::nullopt);
}

}  // namespace
}  // namespace repositories
