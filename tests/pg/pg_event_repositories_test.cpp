// The audit and outbox stores on PostgreSQL: what each column holds after one append.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/parse.hpp"
#include "pg/support/negotiation_side_fixture.hpp"
#include "repositories/postgres/pg_audit_event_repository.hpp"
#include "repositories/postgres/pg_outbox_event_repository.hpp"

namespace repositories {
namespace {

using pg_test::unique_id;

// Mixes a fraction, an escaped non-ASCII letter, escaped quotes and an empty array, so that a slip
// in writing JSON to the database shows up. Calls give equal values, so one can be stored and
// another compared with it.
json::Value payload() {
  return json::parse(R"({"amount":950.5,"listing_id":"lst_1","note":"caf\u00e9 \"x\"","tags":[]})")
      .value();
}

class PgEvents : public pg_test::NegotiationSideTest {
 protected:
  void SetUp() override {
    NegotiationSideTest::SetUp();
    if (HasFatalFailure()) return;
    // The rows are found again by this id alone, so it must be unique for the row counts to hold.
    entity_ = unique_id("neg");
  }

  std::string entity_;
};

// $1 is the entity id and $2 the expected payload. The payload is compared as jsonb, where key
// order and spacing do not count. The time is formatted in UTC, so the session's time zone cannot
// change the text.
constexpr std::string_view kAuditRow =
    "SELECT entity_type, action, actor_subject, actor_role, scopes::text AS scopes, request_id, "
    "idempotency_key, (payload = $2::jsonb)::text AS same_payload, "
    "to_char(created_at AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS\"Z\"') AS created_at "
    "FROM audit_events WHERE entity_id = $1";

TEST_F(PgEvents, AuditAppendStoresEveryColumn) {
  struct Case {
    std::vector<std::string> scopes;
    std::optional<std::string> idempotency_key;
    std::string scopes_text;
    std::string key_text;
  };
  // One case fills the optional parts and the other leaves them out: an empty scope list is stored
  // as an empty array, whereas an absent key is stored as NULL. The expected scopes text has a
  // space after the comma because it is the database's rendering, not the sender's.
  const std::vector<Case> cases = {
      {{"NegotiationOfferSubmit", "ListingRead"},
       "offer-key",
       R"(["NegotiationOfferSubmit", "ListingRead"])",
       "offer-key"},
      {{}, std::nullopt, "[]", "NULL"},
  };
  PgAuditEventRepository repository(pool_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scopes_text);
    // A new id for each case, or the second pass would find two rows and fail the count.
    entity_ = unique_id("neg");
    const auto appended = repository.append({
        .id = 7,  // the table numbers its rows; the event's own id is not sent
        .entity_type = "negotiation",
        .entity_id = entity_,
        .action = "submit_offer",
        .actor_subject = "buyer-1",
        .actor_role = "BuyerNegotiator",
        .scopes = c.scopes,
        .request_id = std::nullopt,
        .idempotency_key = c.idempotency_key,
        .payload = payload(),
        .created_at = "2026-03-01T12:00:00+02:00",
    });
    ASSERT_TRUE(appended) << appended.error().message;

    const pg::Result result =
        run(kAuditRow, {pg::Param::text(entity_), pg::Param::jsonb(payload())});
    ASSERT_EQ(result.row_count(), 1);
    const pg::Row row = result.row(0);
    std::vector<std::string> texts;
    for (const char* column : {"entity_type", "action", "actor_subject", "actor_role", "scopes",
                               "request_id", "idempotency_key", "same_payload", "created_at"}) {
      // A NULL column is a successful read without a value, shown as the word NULL in the list;
      // only a failed read stops the test. Collecting texts lets one comparison cover the whole
      // row.
      const auto value = row.optional<std::string>(column);
      ASSERT_TRUE(value) << value.error().message;
      texts.push_back(value->value_or("NULL"));
    }
    // The time was sent as 12:00 at +02:00 and must come back as the same instant, 10:00 UTC.
    EXPECT_EQ(texts, (std::vector<std::string>{"negotiation", "submit_offer", "buyer-1",
                                               "BuyerNegotiator", c.scopes_text, "NULL", c.key_text,
                                               "true", "2026-03-01T10:00:00Z"}));
  }
}

// Follows the audit test for the outbox: a single event that is not yet published, read back by
// its aggregate id.
TEST_F(PgEvents, OutboxEnqueueStoresEveryColumn) {
  PgOutboxEventRepository repository(pool_);
  const auto enqueued = repository.enqueue({
      .id = 0,
      .topic = "negotiation.offer_submitted",
      .aggregate_type = "negotiation",
      .aggregate_id = entity_,
      .payload = payload(),
      .available_at = "2026-03-01T10:00:00Z",
      .published_at = std::nullopt,
      .attempt_count = 0,
      .created_at = "2026-03-01T10:00:00Z",
  });
  ASSERT_TRUE(enqueued) << enqueued.error().message;

  // The flag and the count are cast to text so that the loop below can read each column as a
  // string. available_at is only compared with created_at, whose own value is checked in full.
  const pg::Result result =
      run("SELECT topic, aggregate_type, (payload = $2::jsonb)::text AS same_payload, "
          "(available_at = created_at)::text AS available_at_created, published_at::text AS "
          "published_at, attempt_count::text AS attempt_count, "
          "to_char(created_at AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS\"Z\"') AS created_at "
          "FROM outbox_events WHERE aggregate_id = $1",
          {pg::Param::text(entity_), pg::Param::jsonb(payload())});
  ASSERT_EQ(result.row_count(), 1);
  const pg::Row row = result.row(0);
  std::vector<std::string> texts;
  for (const char* column : {"topic", "aggregate_type", "same_payload", "available_at_created",
                             "published_at", "attempt_count", "created_at"}) {
    const auto value = row.optional<std::string>(column);
    ASSERT_TRUE(value) << value.error().message;
    texts.push_back(value->value_or("NULL"));
  }
  // The second "true" says that available_at equals created_at, and "NULL" is the unset
  // published_at.
  EXPECT_EQ(texts, (std::vector<std::string>{"negotiation.offer_submitted", "negotiation", "true",
                                             "true", "NULL", "0", "2026-03-01T10:00:00Z"}));
}

// The time text is judged by the database, not by the repository: the message starts with the
// prefix of a server error. Fields left out of the events keep their defaults.
TEST_F(PgEvents, AnUnreadableTimeIsAStorageErrorAndStoresNothing) {
  PgAuditEventRepository audit(pool_);
  const auto appended = audit.append({.entity_type = "negotiation",
                                      .entity_id = entity_,
                                      .action = "submit_offer",
                                      .payload = payload(),
                                      .created_at = "yesterday-ish"});
  ASSERT_FALSE(appended);
  EXPECT_EQ(appended.error().kind, RepositoryErrorKind::Storage);
  EXPECT_TRUE(appended.error().message.starts_with("error returned from database: "))
      << appended.error().message;

  PgOutboxEventRepository outbox(pool_);
  // Here only published_at is unreadable. It may be absent, but once given it has to be a time,
  // and the two good times beside it do not save the row.
  const auto enqueued = outbox.enqueue({.topic = "negotiation.opened",
                                        .aggregate_type = "negotiation",
                                        .aggregate_id = entity_,
                                        .payload = payload(),
                                        .available_at = "2026-03-01T10:00:00Z",
                                        .published_at = "not a time",
                                        .created_at = "2026-03-01T10:00:00Z"});
  ASSERT_FALSE(enqueued);
  EXPECT_EQ(enqueued.error().kind, RepositoryErrorKind::Storage);

  // Both tables are searched for the one id the two events share. UNION ALL keeps duplicates, so a
  // row left in either table raises the count above zero.
  EXPECT_EQ(run("SELECT 1 FROM audit_events WHERE entity_id = $1 UNION ALL "
                "SELECT 1 FROM outbox_events WHERE aggregate_id = $1",
                {pg::Param::text(entity_)})
                .row_count(),
            0);
}

}  // namespace
}  // namespace repositories
