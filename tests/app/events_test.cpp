/*
 * Checks how the recorders turn the claims, names and payloads of one call into an audit event and
 * an outbox event, and how they report a store that fails. Successful events are read back from
 * the fixture's stores; for failures, repositories that refuse every write are put into the state.
 * record_events joins both recorders, audit first, and stops if that write fails, so it leaves no
 * outbox event without its audit event.
 */
#include "app/events.hpp"

#include <gtest/gtest.h>

#include <memory>

#include "app/support/backend_fixture.hpp"

namespace {

using app::test_support::make_backend;
using services::Role;
using services::Scope;

// An audit event has room for one role, and the first in the claims is taken: BuyerSearcher,
// although the caller is also a BuyerNegotiator. Scopes are all kept in the order of the claims,
// including the repeated NegotiationRead.
TEST(RecordAuditEvent, RecordsTheCallerByDebugNamesAndLeavesTheIdToTheStore) {
  auto backend = make_backend();
  const services::Claims claims{
      .sub = "buyer-subject",
      .roles = {Role::BuyerSearcher, Role::BuyerNegotiator},
      .scopes = {Scope::NegotiationRead, Scope::NegotiationCreate, Scope::NegotiationRead}};

  ASSERT_TRUE(app::record_audit_event(backend.state, claims, "negotiation", "neg_lst_000001",
                                      "open_negotiation", "key-1", json::Object{{"a", 1}},
                                      "2026-03-01T10:00:00Z"));

  const auto events = backend.audit_events->events();
  ASSERT_EQ(events.size(), 1u);
  // Spells out every field so that the comparison also covers those the caller cannot pass: the
  // id, which the store sets to 1 for its first event, and request_id, which stays empty.
  const repositories::AuditEvent expected{
      .id = 1,
      .entity_type = "negotiation",
      .entity_id = "neg_lst_000001",
      .action = "open_negotiation",
      .actor_subject = "buyer-subject",
      .actor_role = "BuyerSearcher",
      .scopes = {"NegotiationRead", "NegotiationCreate", "NegotiationRead"},
      .request_id = std::nullopt,
      .idempotency_key = "key-1",
      .payload = json::Object{{"a", 1}},
      .created_at = "2026-03-01T10:00:00Z"};
  EXPECT_EQ(events[0], expected);
}

// Without roles the recorder must not reach for a first one; it writes an empty string. A call
// without a key is kept apart from one with an empty key, as the field stays nullopt.
TEST(RecordAuditEvent, ClaimsWithoutRolesOrScopesAndACallWithoutKey) {
  auto backend = make_backend();
  const services::Claims claims{.sub = "someone"};

  ASSERT_TRUE(app::record_audit_event(backend.state, claims, "contact_reveal", "rev_000001",
                                      "approve_contact_reveal", std::nullopt, json::Object{},
                                      "2026-03-01T10:00:00Z"));

  const auto events = backend.audit_events->events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].actor_role, "");
  EXPECT_TRUE(events[0].scopes.empty());
  EXPECT_EQ(events[0].idempotency_key, std::nullopt);
}

TEST(RecordOutboxEvent, IsAvailableAtItsCreationAndUnpublished) {
  auto backend = make_backend();

  ASSERT_TRUE(app::record_outbox_event(backend.state, "listing.created", "listing", "lst_000001",
                                       json::Object{{"status", "active"}}, "2026-03-01T10:00:00Z"));

  const auto events = backend.outbox_events->events();
  ASSERT_EQ(events.size(), 1u);
  // The state an event starts in: available from the moment it was created, not published and with
  // no attempts counted. The caller passes one timestamp, and it fills both time fields.
  const repositories::OutboxEvent expected{.id = 1,
                                           .topic = "listing.created",
                                           .aggregate_type = "listing",
                                           .aggregate_id = "lst_000001",
                                           .payload = json::Object{{"status", "active"}},
                                           .available_at = "2026-03-01T10:00:00Z",
                                           .published_at = std::nullopt,
                                           .attempt_count = 0,
                                           .created_at = "2026-03-01T10:00:00Z"};
  EXPECT_EQ(events[0], expected);
}

// Refuses each append with the same storage error and keeps nothing. It replaces the working store
// both in the test of the single recorders and in that of record_events.
class DatabaseGoneAuditEvents final : public repositories::AuditEventRepository {
 public:
  repositories::RepositoryResult<void> append(repositories::AuditEvent) override {
    return std::unexpected(repositories::RepositoryError::storage("database is gone"));
  }
};

// The outbox counterpart, with the same error text, so one expected error serves for both
// recorders.
class FailingOutboxEvents final : public repositories::OutboxEventRepository {
 public:
  repositories::RepositoryResult<void> enqueue(repositories::OutboxEvent) override {
    return std::unexpected(repositories::RepositoryError::storage("database is gone"));
  }
};

TEST(EventRecorders, StoreFailureComesBackAsRepositoryError) {
  // A plain backend is enough here, since both event repositories are replaced and no stored
  // events are read back.
  auto state = services::in_memory_backend();
  state.audit_event_repository = std::make_shared<DatabaseGoneAuditEvents>();
  state.outbox_event_repository = std::make_shared<FailingOutboxEvents>();
  // The repository error is expected inside an AppError with its kind and message intact, so
  // callers can still tell a storage failure from other errors.
  const services::AppError expected(repositories::RepositoryError::storage("database is gone"));

  const auto audit =
      app::record_audit_event(state, services::Claims{.sub = "s"}, "listing", "lst_000001",
                              "create_listing", "k", json::Object{}, "2026-03-01T10:00:00Z");
  ASSERT_FALSE(audit.has_value());
  EXPECT_EQ(audit.error(), expected);

  const auto outbox = app::record_outbox_event(state, "listing.created", "listing", "lst_000001",
                                               json::Object{}, "2026-03-01T10:00:00Z");
  ASSERT_FALSE(outbox.has_value());
  EXPECT_EQ(outbox.error(), expected);
}

// One call's pair of events: the audit event under the entity type and action, the outbox event
// under the topic with the entity type as aggregate type; a failed audit event leaves the outbox
// alone.
TEST(RecordEvents, AuditThenOutboxUnderTheCallsNames) {
  auto backend = make_backend();
  const services::Claims claims{.sub = "seller-subject"};

  // The constant supplies the entity type, action and topic together, which keeps the two events
  // of a call in step. The id becomes both entity_id and aggregate_id. Of the two payloads the
  // first goes to the audit event and the second to the outbox; both are json::Object, so swapping
  // them would still compile, and the differing contents here would reveal it.
  ASSERT_TRUE(app::record_events(backend.state, claims, app::kRejectNegotiationEvents,
                                 "neg_lst_000001", "key-1", json::Object{{"response", 1}},
                                 json::Object{{"status", "cancelled"}}, "2026-03-01T10:00:00Z"));

  const auto audit = backend.audit_events->events();
  ASSERT_EQ(audit.size(), 1u);
  EXPECT_EQ(audit[0].entity_type, "negotiation");
  EXPECT_EQ(audit[0].entity_id, "neg_lst_000001");
  EXPECT_EQ(audit[0].action, "reject_negotiation");
  EXPECT_EQ(audit[0].idempotency_key, "key-1");
  EXPECT_EQ(audit[0].payload, json::Value(json::Object{{"response", 1}}));
  const auto outbox = backend.outbox_events->events();
  ASSERT_EQ(outbox.size(), 1u);
  EXPECT_EQ(outbox[0].topic, "negotiation.rejected");
  EXPECT_EQ(outbox[0].aggregate_type, "negotiation");
  EXPECT_EQ(outbox[0].aggregate_id, "neg_lst_000001");
  EXPECT_EQ(outbox[0].payload, json::Value(json::Object{{"status", "cancelled"}}));

  // Only the audit side is made to fail; the outbox store still works. Its count staying at 1,
  // from the first call, therefore shows that record_events stopped before the outbox and not that
  // the outbox refused the event.
  backend.state.audit_event_repository = std::make_shared<DatabaseGoneAuditEvents>();
  const auto failed =
      app::record_events(backend.state, claims, app::kRejectNegotiationEvents, "neg_lst_000001",
                         std::nullopt, json::Object{}, json::Object{}, "2026-03-01T10:00:00Z");
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(),
            services::AppError(repositories::RepositoryError::storage("database is gone")));
  EXPECT_EQ(backend.outbox_events->events().size(), 1u);
}

}  // namespace
