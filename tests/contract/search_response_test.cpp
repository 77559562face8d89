/*
 * Writes search responses as compact JSON and compares the exact text, with an empty result first
 * and then two items, another order and a cursor.
 */
#include "contract/search_response.hpp"

#include <gtest/gtest.h>

#include <string>

namespace contract {
namespace {

// Fills in one listing; only the id varies between calls.
ListingSummary stored_listing(std::string id) {
  ListingSummary summary;
  summary.listing_id = std::move(id);
  summary.status = ListingStatus::Active;
  summary.version = 1;
  summary.listing.schema_version = "1.0";
  summary.listing.owner_id = "seller-1";
  summary.listing.title = "Desk";
  summary.listing.price = {"EUR", 120.0};
  summary.listing.location = {.country_code = "DE", .country_name = "Germany", .city = "Berlin"};
  summary.listing.description = "Oak";
  return summary;
}

TEST(SearchResponse, CompactTextListsItemsThenOrderThenCursorOnlyWhenPresent) {
  SearchResponse response;
  std::string text;
  write_search_response(response, text);
  // Without a cursor the key is missing, not null, while an empty item list is still written.
  EXPECT_EQ(text, R"({"items":[],"applied_sort_by":"relevance"})");

  response.items = {stored_listing("lst_000001"), stored_listing("lst_000002")};
  response.applied_sort_by = SearchSort::PricePerSqmDesc;
  response.next_cursor = "lst_000002";
  text.clear();
  write_search_response(response, text);

  std::string items;
  // Appends to the string, so both summaries gather in items around the comma. The response has to
  // embed them unchanged.
  write_listing_summary(response.items[0], items);
  items.push_back(',');
  write_listing_summary(response.items[1], items);
  EXPECT_EQ(text, R"({"items":[)" + items +
                      R"(],"applied_sort_by":"price_per_sqm_desc","next_cursor":"lst_000002"})");
}

}  // namespace
}  // namespace contract
