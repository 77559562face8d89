// The search service passes the listing store's results on and turns its failures into storage
// errors of the service.

#include "services/search.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace services {
namespace {

using repositories::RepositoryError;
using repositories::RepositoryErrorKind;
using repositories::RepositoryResult;
using ::testing::Eq;
using ::testing::Field;
using ::testing::Return;

// Stands in for the listing store, so each test scripts the answers and no database is needed.
class MockListingRepository : public repositories::ListingRepository {
 public:
  MOCK_METHOD(RepositoryResult<contract::ListingSummary>, insert,
              (const contract::CreateListingRequest&), (override));
  MOCK_METHOD(RepositoryResult<std::optional<contract::ListingSummary>>, get, (std::string_view),
              (override));
  MOCK_METHOD(RepositoryResult<contract::SearchResponse>, search, (const contract::SearchRequest&),
              (override));
};

const RepositoryError kDatabaseDown{RepositoryErrorKind::Storage, "connection refused"};

TEST(SearchServiceTest, GetListingPassesResultsAndWrapsStorageErrors) {
  MockListingRepository listings;
  contract::ListingSummary listing;
  listing.listing_id = "lst_000001";
  // The three ids stand for the three outcomes: found, absent and failed. WillOnce also requires
  // exactly one store call for each, so a retry or a skipped lookup would fail the test.
  EXPECT_CALL(listings, get(Eq("lst_000001"))).WillOnce(Return(listing));
  EXPECT_CALL(listings, get(Eq("lst_missing"))).WillOnce(Return(std::nullopt));
  EXPECT_CALL(listings, get(Eq("lst_broken"))).WillOnce(Return(std::unexpected(kDatabaseDown)));

  EXPECT_EQ(search::get_listing(listings, "lst_000001"), listing);
  const auto missing = search::get_listing(listings, "lst_missing");
  // An absent listing is a success that holds no value, so callers can tell it from a failed
  // lookup.
  ASSERT_TRUE(missing.has_value());
  EXPECT_EQ(*missing, std::nullopt);

  const auto broken = search::get_listing(listings, "lst_broken");
  ASSERT_FALSE(broken.has_value());
  // The original kind and message must survive inside the wrapper.
  EXPECT_EQ(broken.error(), ServiceError::storage(kDatabaseDown));
}

TEST(SearchServiceTest, SearchFailureReadsAsAStorageServiceError) {
  MockListingRepository listings;
  contract::SearchRequest request;
  request.query = "laptop";
  contract::SearchResponse empty;
  // The matcher checks that the query reaches the store, and the two actions run in order: the
  // first search succeeds, the second fails.
  EXPECT_CALL(listings, search(Field(&contract::SearchRequest::query, Eq("laptop"))))
      .WillOnce(Return(empty))
      .WillOnce(Return(std::unexpected(kDatabaseDown)));

  EXPECT_EQ(search::search_listings(listings, request), empty);
  const auto failed = search::search_listings(listings, request);
  ASSERT_FALSE(failed.has_value());
  // The text has three layers: the service's prefix, the repository's kind and the message.
  EXPECT_EQ(failed.error().to_string(), "storage: Storage: connection refused");
}

}  // namespace
}  // namespace services
