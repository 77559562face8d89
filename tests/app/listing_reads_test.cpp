/*
 * Reads listings by id and by search through the app functions, against a back end seeded by
 * inserting straight into its listing store. A get returns a result that holds an optional, so an
 * unknown id is a success with nothing in it, while a refused caller or a failing store is an
 * error. The paging test feeds the cursor of one answer into the next request, and the last test
 * swaps in a scripted search service so that both reads fail.
 */
#include "app/listing_reads.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/create_listing.hpp"
#include "app/support/backend_fixture.hpp"
#include "app/support/scripted_listings.hpp"

namespace {

using app::test_support::buyer_claims;
using app::test_support::create_request;
using app::test_support::make_backend;
using services::AppError;
using services::AuthzError;
using services::AuthzErrorKind;

// A back end holding `count` listings, lst_000001 onwards.
app::test_support::Backend backend_with_listings(int count) {
  auto backend = make_backend();
  // Counting from 1 keeps title and id in step: the second insert is titled "Laptop 2" and gets
  // the id lst_000002, which the tests rely on.
  for (int i = 1; i <= count; ++i) {
    auto request = create_request("k" + std::to_string(i), "acct-1", "Laptop " + std::to_string(i));
    EXPECT_TRUE(backend.state.listing_repository->insert(request));
  }
  return backend;
}

TEST(GetListing, ReturnsTheListingStoredUnderExactlyThatId) {
  const auto backend = backend_with_listings(2);

  const auto found = app::get_listing(backend.state, buyer_claims(), "lst_000002");
  ASSERT_TRUE(found.has_value());
  ASSERT_TRUE(found->has_value());
  EXPECT_EQ((*found)->listing.title, "Laptop 2");

  // One number past the two stored, the empty id, a stored id with a space before or after it, and
  // one in capitals: the lookup must neither trim nor fold case.
  for (const char* id : {"lst_000003", "", " lst_000001", "lst_000001 ", "LST_000001"}) {
    SCOPED_TRACE(id);
    const auto missing = app::get_listing(backend.state, buyer_claims(), id);
    ASSERT_TRUE(missing.has_value());
    EXPECT_FALSE(missing->has_value());
  }
}

TEST(SearchListings, PagesThroughAllListingsWithTheCursor) {
  const auto backend = backend_with_listings(25);

  const auto first = app::search_listings(backend.state, buyer_claims(), {});
  ASSERT_TRUE(first.has_value());
  // The request sets no limit, so the default page of 20 applies and leaves 5 of the 25 for the
  // second page.
  EXPECT_EQ(first->items.size(), 20u);
  EXPECT_EQ(first->applied_sort_by, contract::SearchSort::Relevance);
  ASSERT_TRUE(first->next_cursor.has_value());
  EXPECT_EQ(*first->next_cursor, first->items.back().listing_id);

  contract::SearchRequest next;
  next.cursor = first->next_cursor;
  const auto second = app::search_listings(backend.state, buyer_claims(), next);
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->items.size(), 5u);
  // A missing cursor is what marks the last page.
  EXPECT_FALSE(second->next_cursor.has_value());

  contract::SearchRequest by_price;
  by_price.sort_by = contract::SearchSort::PriceAsc;
  // A limit far above the 25 stored listings is accepted, and they all come back on one page.
  by_price.limit = 500;
  const auto capped = app::search_listings(backend.state, buyer_claims(), by_price);
  ASSERT_TRUE(capped.has_value());
  EXPECT_EQ(capped->items.size(), 25u);
  EXPECT_EQ(capped->applied_sort_by, contract::SearchSort::PriceAsc);
}

TEST(ListingReads, AuthorizeScopeAndRoleOnly) {
  const auto backend = backend_with_listings(1);
  auto search_only = buyer_claims();
  // The buyer's role stays, so only the missing ListingRead scope can refuse the get, while the
  // search still passes.
  search_only.scopes = {services::Scope::ListingSearch};
  auto without_roles = buyer_claims();
  without_roles.roles.clear();

  const auto get_without_scope = app::get_listing(backend.state, search_only, "lst_000001");
  ASSERT_FALSE(get_without_scope.has_value());
  EXPECT_EQ(get_without_scope.error(), AppError(AuthzError{AuthzErrorKind::MissingScope,
                                                           "missing required scope: ListingRead"}));
  EXPECT_TRUE(app::search_listings(backend.state, search_only, {}));

  const auto get_without_role = app::get_listing(backend.state, without_roles, "lst_000001");
  ASSERT_FALSE(get_without_role.has_value());
  EXPECT_EQ(get_without_role.error(), AppError(AuthzError{AuthzErrorKind::MissingRole,
                                                          "missing required role for GetListing"}));
  const auto search_without_role = app::search_listings(backend.state, without_roles, {});
  ASSERT_FALSE(search_without_role.has_value());
  EXPECT_EQ(search_without_role.error(),
            AppError(AuthzError{AuthzErrorKind::MissingRole,
                                "missing required role for SearchListings"}));
}

TEST(ListingReads, StoreFailureComesBackAsServiceError) {
  auto state = services::in_memory_backend();
  const auto failure = repositories::RepositoryError::storage("database is gone");
  // Replacing this one service must fail the get as well as the search. The store behind this
  // state holds no listings, so a get that bypassed it would not give the expected error.
  state.search_service =
      std::make_shared<app::test_support::ScriptedListings>(std::unexpected(failure));
  const AppError expected(services::ServiceError::storage(failure));

  const auto got = app::get_listing(state, buyer_claims(), "lst_000001");
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error(), expected);

  const auto searched = app::search_listings(state, buyer_claims(), {});
  ASSERT_FALSE(searched.has_value());
  EXPECT_EQ(searched.error(), expected);
}

}  // namespace
