/*
 * Covers the in-memory listing store from insert through get and search: numbering, copies,
 * refused duplicates, paging, filters and use from many threads. Most tests build requests with
 * create_request from an owner and a title, the pair by which the store tells duplicates. Ids are
 * numbered in order of insertion, so a test can foretell them and can see from the next id whether
 * a refused insert used one up. The concurrent tests rest on the same property: after the threads
 * have ended, the ids must form an unbroken run.
 */
#include "repositories/memory/in_memory_listing_repository.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "repositories/numbered_id.hpp"
#include "repositories/support/listing_fixture.hpp"
#include "repositories/support/run_concurrently.hpp"

namespace repositories {
namespace {

using contract::ListingSummary;
using contract::SearchRequest;
using test_support::create_request;

// Keeps the order of the listings, so comparing its result checks the ranking as well as the
// content.
std::vector<std::string> ids_of(const std::vector<ListingSummary>& listings) {
  std::vector<std::string> ids;
  for (const ListingSummary& listing : listings) ids.push_back(listing.listing_id);
  return ids;
}

TEST(InMemoryListingRepository, StoresACopyOfThePayloadAsAnActiveListingAtVersionOne) {
  InMemoryListingRepository store;
  contract::CreateListingRequest request = create_request("seller-1", "Gaming Laptop");
  request.listing.attributes = json::Value(json::Object{{"ram", "16GB"}});

  const auto first = store.insert(request);
  ASSERT_TRUE(first) << first.error().to_string();
  EXPECT_EQ(first->listing_id, "lst_000001");
  EXPECT_EQ(first->status, contract::ListingStatus::Active);
  EXPECT_EQ(first->version, 1u);
  EXPECT_EQ(first->listing, request.listing);
  // An insert fills in nothing about the seller; the rating and verification filters tested
  // further down find no listing for that reason.
  EXPECT_FALSE(first->seller_name);
  EXPECT_FALSE(first->seller_rating);
  EXPECT_FALSE(first->seller_verified);

  const auto second = store.insert(create_request("seller-1", "Office Chair"));
  ASSERT_TRUE(second);
  EXPECT_EQ(second->listing_id, "lst_000002");

  const auto fetched = store.get("lst_000001");
  ASSERT_TRUE(fetched);
  // The result holds an optional, and an empty one never equals a listing, so this also checks
  // that the listing was found.
  EXPECT_EQ(*fetched, *first);
}

TEST(InMemoryListingRepository, HandsOutCopiesThatDoNotReachTheStore) {
  InMemoryListingRepository store;
  auto inserted = store.insert(create_request("seller-1", "Desk"));
  ASSERT_TRUE(inserted);
  // Each copy is changed and the store then read by another call: the title changed here is
  // checked through get and search, the description changed on get's copy through search.
  inserted->listing.title = "changed";
  auto fetched = store.get("lst_000001");
  ASSERT_TRUE(fetched && *fetched);
  EXPECT_EQ((*fetched)->listing.title, "Desk");
  (*fetched)->listing.description = "changed";
  auto found = store.search(SearchRequest{});
  ASSERT_TRUE(found);
  ASSERT_EQ(found->items.size(), 1u);
  EXPECT_EQ(found->items[0].listing.title, "Desk");
  // This is the description create_request gives a listing.
  EXPECT_EQ(found->items[0].listing.description, "Lightly used, with charger");
}

TEST(InMemoryListingRepository, RefusesASecondListingWithTheSameOwnerAndTitle) {
  InMemoryListingRepository store;
  ASSERT_TRUE(store.insert(create_request("seller-1", "Gaming Laptop")));

  const auto duplicate = store.insert(create_request("seller-1", "Gaming Laptop"));
  ASSERT_FALSE(duplicate);
  EXPECT_EQ(duplicate.error(), RepositoryError::conflict("duplicate listing fingerprint"));

  // Byte-for-byte: another owner, another case or a trailing blank make a new listing, and the
  // refused insert used no number.
  const struct {
    const char* owner;
    const char* title;
    const char* id;
  } accepted[] = {
      {"seller-2", "Gaming Laptop", "lst_000002"},
      {"seller-1", "gaming laptop", "lst_000003"},
      {"seller-1", "Gaming Laptop ", "lst_000004"},
      {"Seller-1", "Gaming Laptop", "lst_000005"},
  };
  for (const auto& c : accepted) {
    SCOPED_TRACE(std::string(c.owner) + "/" + c.title);
    const auto inserted = store.insert(create_request(c.owner, c.title));
    ASSERT_TRUE(inserted) << inserted.error().to_string();
    EXPECT_EQ(inserted->listing_id, c.id);
  }
  // The first listing and the four accepted ones; the refused duplicate is not among them.
  EXPECT_EQ(store.search(SearchRequest{})->items.size(), 5u);
}

TEST(InMemoryListingRepository, NumbersGrowPastSixDigitsAndNeverWrap) {
  // The constructor's argument is the first number to be handed out.
  InMemoryListingRepository wide(999'999);
  EXPECT_EQ(wide.insert(create_request("s", "a"))->listing_id, "lst_999999");
  // Six digits are the least width, not a limit: smaller numbers are padded with zeros, larger
  // ones simply grow.
  EXPECT_EQ(wide.insert(create_request("s", "b"))->listing_id, "lst_1000000");
  // A store that starts past one finds its listings by their ids, and only by the exact ones.
  for (const std::string_view id : {"lst_999999", "lst_1000000"}) {
    const auto found = wide.get(id);
    ASSERT_TRUE(found && found->has_value()) << id;
    EXPECT_EQ((*found)->listing_id, id);
  }
  // The number before the first, the number after the last, and two stored numbers written with a
  // zero too many: a lookup that only parsed the digits would wrongly find the last two.
  for (const std::string_view id : {"lst_999998", "lst_1000001", "lst_01000000", "lst_0999999"}) {
    EXPECT_EQ(wide.get(id).value(), std::nullopt) << id;
  }

  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  // Leaves a single number to hand out, max - 1; max itself is refused, as the two attempts below
  // show.
  InMemoryListingRepository store(max - 1);
  EXPECT_EQ(store.insert(create_request("s", "a"))->listing_id, numbered_id("lst_", max - 1));
  // The second attempt fails the same way, not as a duplicate: nothing of the first stayed.
  for (int attempt = 0; attempt < 2; ++attempt) {
    const auto exhausted = store.insert(create_request("s", "b"));
    ASSERT_FALSE(exhausted);
    // Running out of numbers is a storage error, which callers can tell from the conflict a
    // duplicate gives.
    EXPECT_EQ(exhausted.error().kind, RepositoryErrorKind::Storage);
  }
  EXPECT_EQ(ids_of(store.search(SearchRequest{})->items),
            std::vector<std::string>{numbered_id("lst_", max - 1)});
  EXPECT_TRUE(store.get(numbered_id("lst_", max - 1)).value().has_value());
  // The failed inserts left nothing to find under the number they would have had.
  EXPECT_EQ(store.get(numbered_id("lst_", max)).value(), std::nullopt);
}

TEST(InMemoryListingRepository, SearchesWithTheStoresPageSizes) {
  InMemoryListingRepository store;
  std::vector<std::string> ids;  // in title order, which is relevance order without a query
  for (int i = 1; i <= 60; ++i) {
    // The leading zero makes text order follow the numbers: without it "Listing 10" would sort
    // before "Listing 2", and ids would not be in the order the pages are checked against.
    const std::string title = "Listing " + std::string(i < 10 ? "0" : "") + std::to_string(i);
    ids.push_back(store.insert(create_request("seller", title))->listing_id);
  }
  // The expected page is the run of count ids from index first. The next cursor is the id of the
  // page's last listing and is absent when nothing follows: after ids[19] a page covers indexes 20
  // to 39 and hands on ids[39], while the one after ids[39] ends the list. A limit of 500 is cut
  // to 50, and a cursor that names no listing starts from the beginning.
  const struct {
    const char* name;
    std::optional<std::uint32_t> limit;
    std::optional<std::string> cursor;
    std::size_t first;
    std::size_t count;
    std::optional<std::string> next_cursor;
  } cases[] = {
      {"default page", {}, {}, 0, 20, ids[19]},
      {"next page", {}, ids[19], 20, 20, ids[39]},
      {"last page", {}, ids[39], 40, 20, {}},
      {"capped limit", 500, {}, 0, 50, ids[49]},
      {"limit 0", 0, {}, 0, 0, {}},
      {"unknown cursor", {}, "lst_999999", 0, 20, ids[19]},
      {"cursor on the last", {}, ids[59], 0, 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto page = store.search(SearchRequest{.limit = c.limit, .cursor = c.cursor});
    ASSERT_TRUE(page);
    // With a count of 0 both ends are the same position, which gives the empty page expected for
    // limit 0 and for a cursor on the last listing.
    const std::vector<std::string> expected(ids.begin() + c.first, ids.begin() + c.first + c.count);
    EXPECT_EQ(ids_of(page->items), expected);
    EXPECT_EQ(page->next_cursor, c.next_cursor);
    EXPECT_EQ(page->applied_sort_by, contract::SearchSort::Relevance);
  }
}

// A missing rating does not count as zero: even a minimum of 0.0 leaves out listings that have
// none.
TEST(InMemoryListingRepository, SearchFiltersTheStoredListings) {
  InMemoryListingRepository store;
  contract::CreateListingRequest berlin = create_request("seller-1", "Laptop");
  berlin.listing.location.city = "Berlin";
  contract::CreateListingRequest munich = create_request("seller-2", "Desk");
  munich.listing.location.city = "Munich";
  ASSERT_TRUE(store.insert(berlin));
  ASSERT_TRUE(store.insert(munich));

  // "BER" finds "Berlin": the filter ignores case and is content with part of the city's name.
  SearchRequest in_berlin{.location = contract::SearchLocationFilter{.city = "BER"}};
  EXPECT_EQ(ids_of(store.search(in_berlin)->items), std::vector<std::string>{"lst_000001"});
  // Stored listings carry no seller rating or verification.
  EXPECT_TRUE(store.search(SearchRequest{.min_seller_rating = 0.0})->items.empty());
  EXPECT_TRUE(store.search(SearchRequest{.is_verified_seller_only = true})->items.empty());
}

TEST(InMemoryListingRepository, ConcurrentInsertsLoseNothingAndNeverReuseAnId) {
  // The writers insert 8 * 150 = 1200 listings in all, so the ids must run from 1 to 1200.
  constexpr int kWriters = 8;
  constexpr int kPerWriter = 150;
  InMemoryListingRepository store;
  std::mutex ids_mutex;
  std::vector<std::string> ids;

  // Two extra threads search and read while the writers insert, the newest listings among them.
  test_support::run_concurrently(kWriters + 2, [&](int thread) {
    // The thread's index decides its part: 0 to 7 write, 8 and 9 read.
    if (thread >= kWriters) {
      for (int i = 0; i < 50; ++i) {
        const auto page = store.search(SearchRequest{.query = "listing", .limit = 5});
        ASSERT_TRUE(page);
        // Asks only that the call succeeds; the first listing may not be stored yet, and its
        // absence is no error.
        ASSERT_TRUE(store.get("lst_000001"));
        // Steps of 7 sample the whole range of ids, 1, 8, 15 and so on up to 1198, which keeps
        // each of the 50 passes short.
        for (int n = 1; n <= kWriters * kPerWriter; n += 7) {
          const auto fetched = store.get(numbered_id("lst_", static_cast<std::uint64_t>(n)));
          ASSERT_TRUE(fetched);
          // A listing may still be missing while the writers run, but one that is found must
          // already carry its own id.
          if (*fetched) {
            ASSERT_EQ((*fetched)->listing_id, numbered_id("lst_", n));
          }
        }
      }
      return;
    }
    for (int i = 0; i < kPerWriter; ++i) {
      // The owner differs by thread and the title by turn, so no pair occurs twice and no insert
      // can be refused as a duplicate.
      const auto inserted = store.insert(
          create_request("seller-" + std::to_string(thread), "listing " + std::to_string(i)));
      ASSERT_TRUE(inserted) << inserted.error().to_string();
      // Guards the test's own list only. The insert above runs outside the lock; inside it the
      // writers would take turns and the store would see no concurrent inserts.
      std::lock_guard lock(ids_mutex);
      ids.push_back(inserted->listing_id);
    }
  });

  // Threads record their ids in no fixed order. Sorting as text gives number order here because
  // ids up to 1200 all have the same six digits.
  std::sort(ids.begin(), ids.end());
  std::vector<std::string> expected;
  for (int n = 1; n <= kWriters * kPerWriter; ++n) expected.push_back(numbered_id("lst_", n));
  EXPECT_EQ(ids, expected);
  // An id handed out is not enough: its listing must still be there once all writers are done.
  for (const std::string& id : ids) {
    const auto fetched = store.get(id);
    ASSERT_TRUE(fetched && *fetched) << id;
  }
}

TEST(InMemoryListingRepository, ConcurrentDuplicateInsertsStoreExactlyOne) {
  InMemoryListingRepository store;
  std::atomic<int> stored = 0;
  std::atomic<int> refused = 0;
  test_support::run_concurrently(16, [&](int) {
    const auto inserted = store.insert(create_request("seller-1", "Gaming Laptop"));
    if (inserted) {
      ++stored;
    } else if (inserted.error().kind == RepositoryErrorKind::Conflict) {
      // An error of any other kind is counted nowhere, so the totals of 1 and 15 for the 16
      // threads also show that none occurred.
      ++refused;
    }
  });
  EXPECT_EQ(stored, 1);
  EXPECT_EQ(refused, 15);
  // The fifteen refused inserts drew no number, even while they ran against the one that
  // succeeded.
  EXPECT_EQ(store.insert(create_request("seller-1", "Other"))->listing_id, "lst_000002");
}

}  // namespace
}  // namespace repositories
