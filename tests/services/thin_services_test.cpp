// The thin services hand each call to one repository call with the arguments given and pass
// the result on; only the search service changes the error type.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "services/audit_events.hpp"
#include "services/contact_reveals.hpp"
#include "services/outbox_events.hpp"
#include "services/reservations.hpp"
#include "services/search.hpp"

namespace services {
namespace {

using repositories::LeaseListingId;
using repositories::LeaseNegotiationId;
using repositories::RepositoryError;
using repositories::RepositoryErrorKind;
using repositories::RepositoryResult;
using ::testing::Eq;
using ::testing::Field;
using ::testing::Return;

// A call whose arguments match no expectation fails the test, while a call to a method that has no
// expectation at all, such as insert here, draws only a gmock warning.
class MockListingRepository : public repositories::ListingRepository {
 public:
  MOCK_METHOD(RepositoryResult<contract::ListingSummary>, insert,
              (const contract::CreateListingRequest&), (override));
  MOCK_METHOD(RepositoryResult<std::optional<contract::ListingSummary>>, get, (std::string_view),
              (override));
  MOCK_METHOD(RepositoryResult<contract::SearchResponse>, search, (const contract::SearchRequest&),
              (override));
};

class MockReservationRepository : public repositories::ReservationRepository {
 public:
  // Two identifiers have types of their own, so the compiler catches a swap of them. The two
  // string_view parameters after them can be swapped unnoticed, which only the argument matchers
  // in the test reveal.
  MOCK_METHOD(RepositoryResult<repositories::ReservationLease>, create_lease,
              (LeaseListingId, LeaseNegotiationId, std::string_view, std::string_view,
               std::int64_t),
              (override));
  MOCK_METHOD(RepositoryResult<std::optional<repositories::ReservationLease>>, get_active_lease,
              (std::string_view), (override));
  MOCK_METHOD(RepositoryResult<std::optional<repositories::ReservationLease>>, cancel_lease,
              (std::string_view, std::string_view), (override));
};

class MockContactRevealRepository : public repositories::ContactRevealRepository {
 public:
  MOCK_METHOD(RepositoryResult<contract::ContactRevealResponse>, request,
              (std::string_view, std::string_view, std::string_view, std::string_view), (override));
  MOCK_METHOD(RepositoryResult<contract::ContactRevealResponse>, approve,
              (std::string_view, std::string_view), (override));
  MOCK_METHOD(RepositoryResult<std::optional<contract::ContactRevealResponse>>, get,
              (std::string_view), (override));
  MOCK_METHOD(RepositoryResult<std::optional<contract::ContactRevealResponse>>, get_by_negotiation,
              (std::string_view), (override));
};

class MockAuditEventRepository : public repositories::AuditEventRepository {
 public:
  // The event is taken by value, so an expectation that names an event compares it with the one
  // received by operator==.
  MOCK_METHOD(RepositoryResult<void>, append, (repositories::AuditEvent), (override));
};

class MockOutboxEventRepository : public repositories::OutboxEventRepository {
 public:
  MOCK_METHOD(RepositoryResult<void>, enqueue, (repositories::OutboxEvent), (override));
};

// Shared by the search tests, which expect it wrapped in a ServiceError, and by the event tests,
// which expect it back as it is.
const RepositoryError kDatabaseDown{RepositoryErrorKind::Storage, "connection refused"};

// Covers the three outcomes a lookup can have: a listing, no listing and a failed repository. Each
// has its own identifier, so the expectations cannot take each other's calls and their order does
// not matter.
TEST(SearchServiceTest, GetListingPassesResultsAndWrapsStorageErrors) {
  MockListingRepository listings;
  contract::ListingSummary listing;
  listing.listing_id = "lst_000001";
  EXPECT_CALL(listings, get(Eq("lst_000001"))).WillOnce(Return(listing));
  EXPECT_CALL(listings, get(Eq("lst_missing"))).WillOnce(Return(std::nullopt));
  EXPECT_CALL(listings, get(Eq("lst_broken"))).WillOnce(Return(std::unexpected(kDatabaseDown)));

  // The comparison holds only if the result is a success, its optional is filled and the listing
  // is equal, so no separate has_value check is needed.
  EXPECT_EQ(search::get_listing(listings, "lst_000001"), listing);
  const auto missing = search::get_listing(listings, "lst_missing");
  // ASSERT leaves the test on failure. That matters here because the next line dereferences the
  // result, which is undefined when it holds an error.
  ASSERT_TRUE(missing.has_value());
  // A listing that does not exist is a success with an empty optional, not an error, and the
  // service has to keep the two apart.
  EXPECT_EQ(*missing, std::nullopt);

  const auto broken = search::get_listing(listings, "lst_broken");
  ASSERT_FALSE(broken.has_value());
  EXPECT_EQ(broken.error(), ServiceError::storage(kDatabaseDown));
}

TEST(SearchServiceTest, SearchFailureReadsAsAStorageServiceError) {
  MockListingRepository listings;
  contract::SearchRequest request;
  request.query = "laptop";
  contract::SearchResponse empty;
  // Only the query member is matched. The two actions are used up in order: the first call gets
  // the empty response, the second the failure, and a third would fail the test.
  EXPECT_CALL(listings, search(Field(&contract::SearchRequest::query, Eq("laptop"))))
      .WillOnce(Return(empty))
      .WillOnce(Return(std::unexpected(kDatabaseDown)));

  EXPECT_EQ(search::search_listings(listings, request), empty);
  const auto failed = search::search_listings(listings, request);
  ASSERT_FALSE(failed.has_value());
  // The expected text shows the nesting: the service's own "storage" first, then the repository's
  // kind "Storage", then the message from kDatabaseDown.
  EXPECT_EQ(failed.error().to_string(), "storage: Storage: connection refused");
}

TEST(ReservationServiceTest, PassesIdentifiersInTheirPlaces) {
  MockReservationRepository leases;
  // Designated initializers must follow the order in which the struct declares its members. The
  // mock returns this lease as it stands, so expires_at is plain text here and nothing in the test
  // computes it from the 3600 passed below.
  const repositories::ReservationLease lease{.lease_id = "lease_000001",
                                             .negotiation_id = "neg_lst_1",
                                             .listing_id = "lst_1",
                                             .reserved_by = "buyer-1",
                                             .status = "active",
                                             .expires_at = "2026-03-01T10:00:00Z+3600s",
                                             .created_at = "2026-03-01T10:00:00Z",
                                             .updated_at = "2026-03-01T10:00:00Z"};
  const RepositoryError conflict{RepositoryErrorKind::Conflict,
                                 "listing already has an active reservation lease"};
  // Every argument has a different value, so a service that mixed up two of them would match no
  // expectation. The wrapper types are compared through their value member.
  EXPECT_CALL(leases, create_lease(Field(&LeaseListingId::value, Eq("lst_1")),
                                   Field(&LeaseNegotiationId::value, Eq("neg_lst_1")),
                                   Eq("buyer-1"), Eq("2026-03-01T10:00:00Z"), 3600))
      .WillOnce(Return(lease))
      .WillOnce(Return(std::unexpected(conflict)));
  EXPECT_CALL(leases, get_active_lease(Eq("lst_1"))).WillOnce(Return(lease));
  EXPECT_CALL(leases, cancel_lease(Eq("lease_404"), Eq("2026-03-01T10:05:00Z")))
      .WillOnce(Return(std::nullopt));

  // Both calls must carry identical arguments to meet the same expectation, so they share one
  // lambda. The first returns the lease and the second the conflict.
  const auto create = [&] {
    return reservations::create_lease(leases, LeaseListingId("lst_1"),
                                      LeaseNegotiationId("neg_lst_1"), "buyer-1",
                                      "2026-03-01T10:00:00Z", 3600);
  };
  EXPECT_EQ(create(), lease);
  // Comparing with std::unexpected is false for any success, so this checks both that the call
  // failed and that the repository's own error came through without a ServiceError around it.
  EXPECT_EQ(create(), std::unexpected(conflict));
  EXPECT_EQ(reservations::get_active_lease(leases, "lst_1"), lease);
  // Cancelling an unknown lease gives a success with an empty optional, in the same way as a
  // lookup that finds nothing.
  const auto cancelled = reservations::cancel_lease(leases, "lease_404", "2026-03-01T10:05:00Z");
  ASSERT_TRUE(cancelled.has_value());
  EXPECT_EQ(*cancelled, std::nullopt);
}

TEST(ContactRevealServiceTest, PassesArgumentsAndResultsUnchanged) {
  MockContactRevealRepository reveals;
  // RevealStatus{} is just the value-initialized status. The test needs only a response that
  // compares equal to itself after the trip through the service, whichever status that is.
  const contract::ContactRevealResponse pending{.reveal_id = "rev_000001",
                                                .negotiation_id = "neg_lst_1",
                                                .reveal_status = contract::RevealStatus{},
                                                .revealed_phone_reference = std::nullopt,
                                                .expires_at = "2026-03-01T10:00:00Z+900s",
                                                .approved_at = std::nullopt,
                                                .updated_at = "2026-03-01T10:00:00Z"};
  const RepositoryError not_pending{RepositoryErrorKind::Conflict, "contact reveal is not pending"};
  // All four parameters are string_views, so a swapped pair would still compile. The distinct
  // values here are what catches it.
  EXPECT_CALL(reveals,
              request(Eq("neg_lst_1"), Eq("buyer-1"), Eq("key-1"), Eq("2026-03-01T10:00:00Z")))
      .WillOnce(Return(pending));
  EXPECT_CALL(reveals, approve(Eq("rev_000001"), Eq("2026-03-01T10:01:00Z")))
      .WillOnce(Return(std::unexpected(not_pending)));
  EXPECT_CALL(reveals, get(Eq("rev_000001"))).WillOnce(Return(pending));
  EXPECT_CALL(reveals, get_by_negotiation(Eq("neg_other"))).WillOnce(Return(std::nullopt));

  EXPECT_EQ(
      contact_reveals::request(reveals, "neg_lst_1", "buyer-1", "key-1", "2026-03-01T10:00:00Z"),
      pending);
  // The conflict must arrive as the same RepositoryError, kind and message included, since this
  // service does not translate errors.
  EXPECT_EQ(contact_reveals::approve(reveals, "rev_000001", "2026-03-01T10:01:00Z"),
            std::unexpected(not_pending));
  EXPECT_EQ(contact_reveals::get(reveals, "rev_000001"), pending);
  const auto none = contact_reveals::get_by_negotiation(reveals, "neg_other");
  ASSERT_TRUE(none.has_value());
  EXPECT_EQ(*none, std::nullopt);
}

TEST(EventServicesTest, HandTheEventOverAndPassErrorsUnchanged) {
  MockAuditEventRepository audit;
  MockOutboxEventRepository outbox;
  repositories::AuditEvent audit_event;
  audit_event.entity_id = "neg_lst_1";
  audit_event.payload = json::Object{{"offer_amount", 10.5}};
  repositories::OutboxEvent outbox_event;
  outbox_event.topic = "negotiation.offer_submitted";
  // A default-constructed RepositoryResult<void> is a success. The first append gets it and the
  // second gets the failure, so one expectation covers both outcomes.
  EXPECT_CALL(audit, append(audit_event))
      .WillOnce(Return(RepositoryResult<void>{}))
      .WillOnce(Return(std::unexpected(kDatabaseDown)));
  EXPECT_CALL(outbox, enqueue(outbox_event)).WillOnce(Return(std::unexpected(kDatabaseDown)));

  EXPECT_TRUE(audit_events::append(audit, audit_event).has_value());
  EXPECT_EQ(audit_events::append(audit, audit_event), std::unexpected(kDatabaseDown));
  // The outbox is tried only with a failure. The expectation still checks the event, because a
  // different one would not match.
  EXPECT_EQ(outbox_events::enqueue(outbox, outbox_event), std::unexpected(kDatabaseDown));
}

}  // namespace
}  // namespace services
