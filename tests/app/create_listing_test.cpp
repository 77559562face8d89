/*
 * Runs the listing creation call against a fixture backend and checks both its answer and what it
 * leaves in the stores. Together the tests pin the order of its steps: authorization, payload
 * validation, the seller's quota and rate limits, the idempotency record, the insert, then the
 * audit event and the outbox event. Several cases break more than one rule at once, so that the
 * error returned shows which step came first. Repeated calls within a scenario share one backend
 * and one limiter, because stored keys, listing counts and limiter marks carry over from call to
 * call.
 */
#include "app/create_listing.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/support/backend_fixture.hpp"
#include "json/record.hpp"
#include "services/search.hpp"

namespace {

using app::test_support::Backend;
using app::test_support::create_request;
using app::test_support::FailingAuditEvents;
using app::test_support::make_backend;
using app::test_support::ManualClockLimiter;
using app::test_support::seller_account;
using app::test_support::seller_claims;
using services::AppError;
using services::IdempotencyError;
using services::IdempotencyErrorKind;
using std::chrono::minutes;

// Given as the creation time in each call, so stored timestamps can be compared exactly. It is
// separate from the limiter's clock: advancing that clock leaves this value as it is.
constexpr std::string_view kCreatedAt = "2026-03-01T10:00:00Z";

// Calls app::create_listing and keeps the listing, dropping the answer text that comes with it;
// the test about that text calls the function directly. An error is passed on unchanged. The
// limiter belongs to the test, which hands the same one to successive calls so that marks from
// earlier calls still count.
services::AppResult<contract::ListingSummary> create(Backend& backend,
                                                     const services::Claims& claims,
                                                     const contract::CreateListingRequest& request,
                                                     services::RateLimiter& limiter) {
  auto created = app::create_listing(backend.state, claims, request, kCreatedAt, limiter);
  if (!created) return std::unexpected(std::move(created.error()));
  // The explicit move is needed because a member of a local object is copied, not moved, by a bare
  // return.
  return std::move(created->listing);
}

// Counts through a search with a default request. The result is used without a check, so the
// search has to succeed.
std::size_t stored_listings(const Backend& backend) {
  return services::search::search_listings(*backend.state.search_service, {})->items.size();
}

// The first dereference opens the repository result, the second the account found in it. Neither
// is checked, so call this only for an owner whose account was given to make_backend.
std::int32_t listings_created(const Backend& backend, std::string_view owner_id) {
  return (*backend.seller_accounts->get_by_owner(owner_id))->listings_created;
}

// Eight creations at one clock time go past the quota of 5 and the daily limit of 3 that a new
// seller would meet, so their success shows that an owner without an account is not treated as a
// new seller. Key and title change on each pass: a reused key would conflict and a reused title
// would be refused as a duplicate.
TEST(CreateListing, WithoutSellerAccountNoQuotaOrLimitApplies) {
  auto backend = make_backend();
  ManualClockLimiter clock;
  for (int i = 1; i <= 8; ++i) {
    const auto request =
        create_request("key-" + std::to_string(i), "acct-1", "Laptop " + std::to_string(i));
    const auto created = create(backend, seller_claims("acct-1"), request, clock.limiter());
    ASSERT_TRUE(created.has_value()) << i;
    // Ids count up with six digits, here "lst_000001" to "lst_000008". Joining a fixed prefix to i
    // gives the right text for single digits only, so more than nine passes would need real
    // padding.
    EXPECT_EQ(created->listing_id, "lst_00000" + std::to_string(i));
    EXPECT_EQ(created->status, contract::ListingStatus::Active);
    EXPECT_EQ(created->version, 1u);
  }
}

// The override decides the quota if there is one, otherwise the trust level does: 0 for
// restricted, 100 for trusted, 20 for verified, 5 for the other texts tried here. A call passes
// while the count is below the quota, so 19 of 20 passes and becomes 20, while 20 of 20 is
// refused. Most levels therefore appear once on each side of their edge.
TEST(CreateListing, QuotaByTrustLevelAndOverride) {
  struct Case {
    const char* name;
    std::string trust_level;
    std::optional<std::int32_t> quota_override;
    std::int32_t listings_created;
    std::optional<std::string> refusal;  // none: the listing is created
  };
  // An override works in both directions: 0 shuts out a trusted seller and 1000 admits a
  // restricted one. A negative override is not raised to 0: with a count of 0 the call is refused,
  // since 0 is not below -1, and the message prints -1 as given.
  const std::vector<Case> cases = {
      {"restricted", "restricted", std::nullopt, 0,
       "seller has exceeded quota: 0 listings created (quota: 0)"},
      {"trusted below quota", "trusted", std::nullopt, 99, std::nullopt},
      {"trusted at quota", "trusted", std::nullopt, 100,
       "seller has exceeded quota: 100 listings created (quota: 100)"},
      {"verified below quota", "verified", std::nullopt, 19, std::nullopt},
      {"verified at quota", "verified", std::nullopt, 20,
       "seller has exceeded quota: 20 listings created (quota: 20)"},
      {"other text gets 5", "New", std::nullopt, 4, std::nullopt},
      {"other text at 5", "New", std::nullopt, 5,
       "seller has exceeded quota: 5 listings created (quota: 5)"},
      {"new seller at 5", "new", std::nullopt, 5,
       "seller has exceeded quota: 5 listings created (quota: 5)"},
      {"override 0", "trusted", 0, 0, "seller has exceeded quota: 0 listings created (quota: 0)"},
      {"negative override", "trusted", -1, 0,
       "seller has exceeded quota: 0 listings created (quota: -1)"},
      {"override 1000", "restricted", 1000, 0, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto account = seller_account("acct-1", "acct-1", c.trust_level);
    account.quota_override = c.quota_override;
    account.listings_created = c.listings_created;
    auto backend = make_backend({account});
    // A fresh limiter for each case leaves the hourly and daily slots free, so the refusal of the
    // "new" seller at 5 can come from the quota alone.
    ManualClockLimiter clock;

    const auto created = create(backend, seller_claims("acct-1"),
                                create_request("key-1", "acct-1", "Laptop"), clock.limiter());

    if (c.refusal) {
      ASSERT_FALSE(created.has_value());
      EXPECT_EQ(created.error(), AppError::quota_exceeded(*c.refusal));
      // A refusal must leave no trace: no listing is stored and the count stays where the case put
      // it. A creation moves the count by exactly one.
      EXPECT_EQ(stored_listings(backend), 0u);
      EXPECT_EQ(listings_created(backend, "acct-1"), c.listings_created);
    } else {
      ASSERT_TRUE(created.has_value());
      EXPECT_EQ(listings_created(backend, "acct-1"), c.listings_created + 1);
    }
  }
}

// On the limiter's clock, minute 0 creates, minute 10 is refused by the hourly limit, minute 70
// creates, and minute 140 is refused by the daily limit. By then the hourly limit is free again,
// but the calls at 0, 10 and 70 have used the three daily slots.
TEST(CreateListing, NewSellerMeetsHourlyThenDailyLimit) {
  // The loop variable is a std::string, not a const char*, so that the trace text can be joined
  // with +. An empty trust level is held to the same limits as "new".
  for (const std::string trust_level : {"new", ""}) {
    SCOPED_TRACE("trust level '" + trust_level + "'");
    auto backend = make_backend({seller_account("acct-1", "acct-1", trust_level)});
    ManualClockLimiter clock;
    const auto claims = seller_claims("acct-1");
    const AppError hourly = AppError::quota_exceeded("new seller hourly limit: 1 listing/hour");
    const AppError daily = AppError::quota_exceeded("new seller daily limit: 3 listings/day");

    ASSERT_TRUE(create(backend, claims, create_request("k1", "acct-1", "First"), clock.limiter()));

    clock.advance(minutes(10));
    const auto second =
        create(backend, claims, create_request("k2", "acct-1", "Second"), clock.limiter());
    ASSERT_FALSE(second.has_value());
    EXPECT_EQ(second.error(), hourly);

    // The hourly mark of the first call has aged out; the refused call still used a daily slot.
    clock.advance(minutes(60));
    ASSERT_TRUE(create(backend, claims, create_request("k3", "acct-1", "Third"), clock.limiter()));

    // More than an hour has to pass after the third call. With a shorter step its hourly mark
    // would still count, and the refusal could name the hourly limit instead of the daily one.
    clock.advance(minutes(70));
    const auto fourth =
        create(backend, claims, create_request("k4", "acct-1", "Fourth"), clock.limiter());
    ASSERT_FALSE(fourth.has_value());
    EXPECT_EQ(fourth.error(), daily);

    // Four calls, two listings: the refused second call used a daily slot, yet refused calls
    // neither store a listing nor raise the seller's count.
    EXPECT_EQ(stored_listings(backend), 2u);
    EXPECT_EQ(listings_created(backend, "acct-1"), 2);
  }
}

// The trust level is compared with its case: "New" has the quota of 5 but escapes the limits that
// "new" meets. Four creations without moving the clock would break the hourly limit at the second
// call. Four also stays within the quota for "New"; more than five passes would fail there on the
// quota, which is not what this test is about.
TEST(CreateListing, OnlyExactlyNewOrEmptyTrustLevelIsRateLimited) {
  for (const char* trust_level : {"New", "verified", "trusted"}) {
    SCOPED_TRACE(trust_level);
    auto backend = make_backend({seller_account("acct-1", "acct-1", trust_level)});
    ManualClockLimiter clock;
    for (int i = 0; i < 4; ++i) {
      EXPECT_TRUE(
          create(backend, seller_claims("acct-1"),
                 create_request("k" + std::to_string(i), "acct-1", "Laptop " + std::to_string(i)),
                 clock.limiter()));
    }
  }
}

// Each case changes one thing in claims that would otherwise be accepted: the account they belong
// to, the scopes or the roles. The expected error therefore belongs to one check, and the order
// among these three checks is left open.
TEST(CreateListing, RefusesCallersThatMayNotCreateForTheOwner) {
  using services::AuthzError;
  using services::AuthzErrorKind;
  auto wrong_seller = seller_claims("acct-2");
  auto without_scope = seller_claims("acct-1");
  without_scope.scopes = {services::Scope::ListingRead};
  auto buyer = seller_claims("acct-1");
  buyer.roles = {services::Role::BuyerSearcher};

  struct Case {
    const char* name;
    services::Claims claims;
    AuthzError error;
  };
  const std::vector<Case> cases = {
      {"another seller",
       wrong_seller,
       {AuthzErrorKind::OwnershipMismatch, "caller does not own the seller account"}},
      {"no listing:create scope",
       without_scope,
       {AuthzErrorKind::MissingScope, "missing required scope: ListingCreate"}},
      {"buyer role",
       buyer,
       {AuthzErrorKind::MissingRole, "missing required role for CreateListing"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto backend = make_backend({seller_account("acct-1", "acct-1", "restricted")});
    ManualClockLimiter clock;
    // Authorization comes first: an invalid payload and an exhausted quota are not reached.
    auto request = create_request("k1", "acct-1", "");
    const auto created = create(backend, c.claims, request, clock.limiter());
    ASSERT_FALSE(created.has_value());
    EXPECT_EQ(created.error(), AppError(c.error));
  }
}

// The Admin role lifts the ownership check, since neither the subject nor any account ties this
// caller to "someone-else". The claims still carry ListingCreate, so the test does not tell
// whether an admin could do without that scope. The backend holds no seller account, so no quota
// comes into play.
TEST(CreateListing, AdminMayCreateForAnyOwner) {
  auto backend = make_backend();
  ManualClockLimiter clock;
  const services::Claims admin{.sub = "admin-subject",
                               .roles = {services::Role::Admin},
                               .scopes = {services::Scope::ListingCreate}};
  const auto created =
      create(backend, admin, create_request("k1", "someone-else", "Laptop"), clock.limiter());
  ASSERT_TRUE(created.has_value());
  EXPECT_EQ(created->listing.owner_id, "someone-else");
}

// A restricted account has a quota of 0, so a call that got past validation would be refused by
// the quota; getting the validation error instead proves the order. The first case empties both
// title and description, and the title alone is reported.
TEST(CreateListing, InvalidPayloadFailsWithItsFirstIssueBeforeTheQuota) {
  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas capture nothing; one with a capture
    // would not convert. Each edits an otherwise valid payload in place, which keeps a case down
    // to the members it breaks.
    void (*spoil)(contract::ListingPayload&);
    AppError error;
  };
  const std::vector<Case> cases = {
      {"empty title and description",
       [](contract::ListingPayload& p) {
         p.title.clear();
         p.description.clear();
       },
       AppError::validation("title", "title is required and must not be empty")},
      {"zero price", [](contract::ListingPayload& p) { p.price.amount = 0.0; },
       AppError::validation("price.amount", "price.amount must be greater than 0")},
      {"product without category", [](contract::ListingPayload& p) { p.category.reset(); },
       AppError::validation("category", "category is required for product listings")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto backend = make_backend({seller_account("acct-1", "acct-1", "restricted")});
    ManualClockLimiter clock;
    auto request = create_request("k1", "acct-1", "Laptop");
    c.spoil(request.listing);
    const auto created = create(backend, seller_claims("acct-1"), request, clock.limiter());
    ASSERT_FALSE(created.has_value());
    EXPECT_EQ(created.error(), c.error);
  }
}

// The second call has the same subject, key and payload, so it is answered from the idempotency
// record. The seller must be "verified": a new one would be stopped by the hourly limit before the
// replay, while a quota of 20 leaves room for the repeat.
TEST(CreateListing, RepeatedCallReplaysTheStoredListingAndWritesNothing) {
  auto backend = make_backend({seller_account("acct-1", "acct-1", "verified")});
  ManualClockLimiter clock;
  const auto request = create_request("k1", "acct-1", "Laptop");

  const auto first = create(backend, seller_claims("acct-1"), request, clock.limiter());
  const auto again = create(backend, seller_claims("acct-1"), request, clock.limiter());

  ASSERT_TRUE(first.has_value());
  ASSERT_TRUE(again.has_value());
  std::string first_text;
  std::string again_text;
  contract::write_listing_summary(*first, first_text);
  contract::write_listing_summary(*again, again_text);
  EXPECT_EQ(again_text, first_text);
  EXPECT_EQ(stored_listings(backend), 1u);
  // The count matters as much as the stored listing: if a replay raised it, a client that retries
  // would use up its quota without gaining listings.
  EXPECT_EQ(listings_created(backend, "acct-1"), 1);
  EXPECT_EQ(backend.audit_events->events().size(), 1u);
  EXPECT_EQ(backend.outbox_events->events().size(), 1u);
}

// Quota and limits are checked before the idempotency record, so a retry can be refused even
// though its first call succeeded and an answer is on record.
TEST(CreateListing, RepeatStillMeetsQuotaAndLimitsBeforeReplay) {
  // A new seller repeating within the hour meets the hourly limit, not the replay.
  auto new_seller = make_backend({seller_account("acct-1", "acct-1", "new")});
  ManualClockLimiter clock;
  const auto request = create_request("k1", "acct-1", "Laptop");
  ASSERT_TRUE(create(new_seller, seller_claims("acct-1"), request, clock.limiter()));
  const auto repeat = create(new_seller, seller_claims("acct-1"), request, clock.limiter());
  ASSERT_FALSE(repeat.has_value());
  EXPECT_EQ(repeat.error(), AppError::quota_exceeded("new seller hourly limit: 1 listing/hour"));

  // A seller whom the first call brought to its quota meets the quota.
  auto account = seller_account("acct-1", "acct-1", "verified");
  // With 19 of 20 the first call passes and raises the count to 20, so the identical repeat is
  // refused at 20 of 20. The limiter still holds the new seller's marks for the same owner, which
  // does no harm because a verified seller is not rate limited.
  account.listings_created = 19;
  auto at_quota = make_backend({account});
  ASSERT_TRUE(create(at_quota, seller_claims("acct-1"), request, clock.limiter()));
  const auto blocked = create(at_quota, seller_claims("acct-1"), request, clock.limiter());
  ASSERT_FALSE(blocked.has_value());
  EXPECT_EQ(blocked.error(),
            AppError::quota_exceeded("seller has exceeded quota: 20 listings created (quota: 20)"));
}

// A key is tied to the fingerprint of the request that first used it, so the same key with another
// title is a conflict, not a replay. Every call here has its own title, which rules out the
// duplicate check on owner and title as the cause of a refusal.
TEST(CreateListing, IdempotencyKeyMisuse) {
  auto backend = make_backend();
  ManualClockLimiter clock;
  const auto claims = seller_claims("acct-1");
  ASSERT_TRUE(create(backend, claims, create_request("k1", "acct-1", "Laptop"), clock.limiter()));

  const auto other_payload =
      create(backend, claims, create_request("k1", "acct-1", "Other laptop"), clock.limiter());
  ASSERT_FALSE(other_payload.has_value());
  EXPECT_EQ(
      other_payload.error(),
      AppError(IdempotencyError{IdempotencyErrorKind::Conflict,
                                "idempotency key reused with a different request fingerprint"}));

  const auto empty_key =
      create(backend, claims, create_request("", "acct-1", "Third laptop"), clock.limiter());
  ASSERT_FALSE(empty_key.has_value());
  EXPECT_EQ(empty_key.error(), AppError(IdempotencyError{IdempotencyErrorKind::Validation,
                                                         "idempotency_key must not be empty"}));

  // The same key under another subject is an unrelated record.
  auto other_subject = claims;
  // The subject alone changes while the owner stays "acct-1", so success shows that records are
  // kept per caller and not per owner.
  other_subject.sub = "another-subject";
  EXPECT_TRUE(create(backend, other_subject, create_request("k1", "acct-1", "Fourth laptop"),
                     clock.limiter()));
}

// The key is reserved before the listing is inserted, and a failed insert does not release it. The
// first call with "k2" therefore reports the duplicate title, while the same call repeated stops
// earlier: it finds "k2" reserved with no answer to replay.
TEST(CreateListing, DuplicateOwnerAndTitleLeavesTheNewKeyInFlight) {
  auto backend = make_backend();
  ManualClockLimiter clock;
  const auto claims = seller_claims("acct-1");
  ASSERT_TRUE(create(backend, claims, create_request("k1", "acct-1", "Laptop"), clock.limiter()));

  const auto duplicate_request = create_request("k2", "acct-1", "Laptop");
  const auto duplicate = create(backend, claims, duplicate_request, clock.limiter());
  ASSERT_FALSE(duplicate.has_value());
  EXPECT_EQ(duplicate.error(),
            AppError(repositories::RepositoryError::conflict("duplicate listing fingerprint")));

  const auto repeat = create(backend, claims, duplicate_request, clock.limiter());
  ASSERT_FALSE(repeat.has_value());
  EXPECT_EQ(repeat.error(), AppError(IdempotencyError{IdempotencyErrorKind::Conflict,
                                                      "idempotency key is still in flight"}));
}

// Checks where each field of the two events comes from: the actor from the claims, the entity id
// from the new listing, the times from the timestamp passed in. The audit event keeps the whole
// request and response, the outbox event three members.
TEST(CreateListing, RecordsAuditAndOutboxEventsOfTheNewListing) {
  auto backend = make_backend();
  ManualClockLimiter clock;
  const auto request = create_request("k1", "acct-1", "Laptop");
  const auto created = create(backend, seller_claims("acct-1"), request, clock.limiter());
  ASSERT_TRUE(created.has_value());

  const auto audits = backend.audit_events->events();
  ASSERT_EQ(audits.size(), 1u);
  EXPECT_EQ(audits[0].entity_type, "listing");
  EXPECT_EQ(audits[0].entity_id, "lst_000001");
  EXPECT_EQ(audits[0].action, "create_listing");
  EXPECT_EQ(audits[0].actor_subject, "seller-subject");
  EXPECT_EQ(audits[0].actor_role, "SellerListingWriter");
  // Scopes are recorded by enumerator name, the spelling that the authorization error for a
  // missing scope also uses.
  EXPECT_EQ(audits[0].scopes,
            (std::vector<std::string>{"ListingCreate", "ListingRead", "ListingSearch"}));
  EXPECT_EQ(audits[0].idempotency_key, "k1");
  EXPECT_EQ(audits[0].created_at, kCreatedAt);
  EXPECT_EQ(audits[0].payload, json::Value(json::Object{{"request", json::to_value(request)},
                                                        {"response", json::to_value(*created)}}));

  const auto outbox = backend.outbox_events->events();
  ASSERT_EQ(outbox.size(), 1u);
  EXPECT_EQ(outbox[0].topic, "listing.created");
  EXPECT_EQ(outbox[0].aggregate_type, "listing");
  EXPECT_EQ(outbox[0].aggregate_id, "lst_000001");
  // The text kept is the one a database is given; read back, it is the same.
  constexpr std::string_view kOutboxPayload =
      R"({"listing_id":"lst_000001","owner_id":"acct-1","status":"active"})";
  EXPECT_EQ(outbox[0].payload.compact_text(), kOutboxPayload);
  EXPECT_EQ(json::to_compact_text(outbox[0].payload.value()), kOutboxPayload);
  EXPECT_EQ(outbox[0].available_at, kCreatedAt);
  EXPECT_EQ(outbox[0].created_at, kCreatedAt);
}

// A title beyond ASCII takes the path that reads texts back to be sure; either way the audit
// payload holds the request and the response, and the record keeps the fingerprint and replays.
TEST(CreateListing, AuditPayloadReplayAndAnswerTextAreTheSameWhateverTheText) {
  for (const char* title : {"Laptop", "Laptop für Zürich"}) {
    SCOPED_TRACE(title);
    auto backend = make_backend({seller_account("acct-1", "acct-1", "verified")});
    ManualClockLimiter clock;
    const auto request = create_request("k1", "acct-1", title);
    // Calls app::create_listing itself, since the create helper drops the text. The capture by
    // reference lets both calls work on the same backend, request and limiter, which makes the
    // second one a replay.
    const auto create_with_text = [&] {
      return app::create_listing(backend.state, seller_claims("acct-1"), request, kCreatedAt,
                                 clock.limiter());
    };

    const auto first = create_with_text();
    const auto again = create_with_text();

    ASSERT_TRUE(first.has_value());
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->listing, first->listing);
    std::string listing_text;
    contract::write_listing_summary(first->listing, listing_text);
    EXPECT_EQ(first->text, listing_text);
    // A replay has to give the same bytes as the first answer, so a client cannot tell the two
    // apart by the text.
    EXPECT_EQ(again->text, listing_text);
    const auto audits = backend.audit_events->events();
    ASSERT_EQ(audits.size(), 1u);
    EXPECT_EQ(audits[0].payload,
              json::Value(json::Object{{"request", json::to_value(request)},
                                       {"response", json::to_value(first->listing)}}));
    // The record is looked up by subject, operation and key. Its fingerprint must equal
    // fingerprint_text of the request, because a repeat is compared with it: a different value
    // would turn the replay into a conflict.
    const auto record =
        backend.state.idempotency_store->get({"seller-subject", "create_listing", "k1"});
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->request_fingerprint, contract::fingerprint_text(request));
  }
}

// The listing and the answer on the idempotency record are stored before the audit event is
// written. A failing audit store therefore gives an error although the listing exists, and a
// repeat with the same key returns that listing. Since a replay writes no events, the outcome is
// one listing with neither an audit nor an outbox event.
TEST(CreateListing, FailedAuditFailsTheCallButARepeatReplaysWithoutEvents) {
  auto backend = make_backend();
  ManualClockLimiter clock;
  const auto request = create_request("k1", "acct-1", "Laptop");
  // Replaces the repository in the state only; backend.audit_events still refers to the working
  // store, so it can be put back and read further down.
  backend.state.audit_event_repository = std::make_shared<FailingAuditEvents>();

  const auto failed = create(backend, seller_claims("acct-1"), request, clock.limiter());
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(),
            AppError(repositories::RepositoryError::storage("audit table is gone")));
  // The outbox event comes after the audit event, so the failure keeps it from being written.
  EXPECT_TRUE(backend.outbox_events->events().empty());

  backend.state.audit_event_repository = backend.audit_events;
  const auto replayed = create(backend, seller_claims("acct-1"), request, clock.limiter());
  ASSERT_TRUE(replayed.has_value());
  EXPECT_EQ(replayed->listing_id, "lst_000001");
  EXPECT_TRUE(backend.audit_events->events().empty());
  EXPECT_TRUE(backend.outbox_events->events().empty());
  EXPECT_EQ(stored_listings(backend), 1u);
}

}  // namespace
