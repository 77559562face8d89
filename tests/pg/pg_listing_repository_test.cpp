#include "repositories/postgres/pg_listing_repository.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numbers>
#include <set>
#include <string>
#include <vector>

#include "json/parse.hpp"
#include "pg/support/database_fixture.hpp"
#include "repositories/support/listing_fixture.hpp"

namespace repositories {
namespace {

using pg_test::unique_id;

// "lst_" and 32 lower-case hexadecimal digits with the version-4 and variant bits of a UUID.
bool is_version_4_listing_id(std::string_view id) {
  if (id.size() != 36 || !id.starts_with("lst_")) return false;
  const std::string_view hex = id.substr(4);
  if (hex.find_first_not_of("0123456789abcdef") != std::string_view::npos) return false;
  return hex[12] == '4' && std::string_view("89ab").find(hex[16]) != std::string_view::npos;
}

// Listings of a test carry a country code of their own, so that searches filtered by it see
// no other test's rows.
class PgListings : public pg_test::DatabaseTest {
 protected:
  void SetUp() override {
    DatabaseTest::SetUp();
    if (HasFatalFailure()) return;
    pool_ = make_pool();
    repository_.emplace(pool_);
    country_ = unique_id("C");
  }

  contract::ListingPayload product(std::string_view title, double amount = 100.0) const {
    // A laptop in Berlin for EUR: the filters below pick listings by these.
    contract::ListingPayload payload = ::test_support::laptop_payload("owner-" + country_, title);
    payload.price = {.currency = "EUR", .amount = amount};
    payload.location.country_code = country_;
    payload.location.country_name = "Germany";
    payload.location.city = "Berlin";
    return payload;
  }

  contract::ListingSummary insert(contract::ListingPayload payload) {
    const auto stored =
        repository_->insert({.idempotency_key = unique_id("key"), .listing = std::move(payload)});
    EXPECT_TRUE(stored) << stored.error().message;
    return stored.value_or(contract::ListingSummary{});
  }

  contract::ListingSummary get(const std::string& listing_id) {
    const auto fetched = repository_->get(listing_id);
    EXPECT_TRUE(fetched) << fetched.error().message;
    EXPECT_TRUE(fetched->has_value()) << listing_id;
    return fetched->value_or(contract::ListingSummary{});
  }

  // Titles of the listings a search of this test's country finds, in response order.
  std::vector<std::string> titles(contract::SearchRequest request) {
    if (!request.location) request.location.emplace();
    request.location->country_code = country_;
    const auto response = repository_->search(request);
    EXPECT_TRUE(response) << response.error().message;
    std::vector<std::string> found;
    if (!response) return found;
    EXPECT_FALSE(response->next_cursor.has_value());
    for (const auto& item : response->items) found.push_back(item.listing.title);
    return found;
  }

  void execute(std::string_view sql, std::initializer_list<pg::Param> params) {
    auto connection = helper_pool().acquire();
    ASSERT_TRUE(connection) << connection.error().message;
    const auto result = connection->execute(sql, params);
    ASSERT_TRUE(result) << result.error().message;
  }

  void add_seller(const std::string& owner, std::string_view rating, bool verified) {
    execute(
        "INSERT INTO seller_accounts (seller_account_id, owner_id, display_name, trust_level, "
        "seller_rating, status, verified_at) VALUES ($1, $2, 'Seller ' || $2, 'trusted', "
        "$3::numeric, 'active', CASE WHEN $4 THEN now() END)",
        {pg::Param::text(unique_id("acct")), pg::Param::text(owner), pg::Param::text(rating),
         pg::Param::boolean(verified)});
  }

  std::shared_ptr<pg::Pool> pool_;
  std::optional<PgListingRepository> repository_;
  std::string country_;
};

TEST_F(PgListings, ProductRoundTripsWithEveryMember) {
  contract::ListingPayload payload = product("Gaming laptop \"pro\" é");
  payload.picture_urls = {"https://example.test/a.jpg", "b.jpg"};
  payload.attributes = json::parse(R"({"ram":16,"tags":["x",null],"ratio":0.5})").value();
  payload.sku = "SKU-1";
  payload.quantity = 3000000000u;  // beyond a signed 32-bit column
  payload.shipping_info =
      contract::ShippingInfo{.local_pickup = true,
                             .shipping_available = true,
                             .shipping_cost = contract::Price{.currency = "EUR", .amount = 4.99},
                             .shipping_regions = std::vector<std::string>{}};
  payload.condition_details = "scratch";
  payload.seller_notes = "call first";
  payload.location.latitude = 52.52;
  payload.location.longitude = -13.25;
  payload.location.geolocation_opt_out = false;

  const contract::ListingSummary stored = insert(payload);
  EXPECT_TRUE(is_version_4_listing_id(stored.listing_id)) << stored.listing_id;
  EXPECT_EQ(stored.status, contract::ListingStatus::Active);
  EXPECT_EQ(stored.version, 1u);
  EXPECT_EQ(stored.listing, payload);
  EXPECT_FALSE(stored.seller_name || stored.seller_rating || stored.seller_verified);

  const contract::ListingSummary fetched = get(stored.listing_id);
  EXPECT_EQ(fetched.listing, payload);
  EXPECT_EQ(fetched.status, contract::ListingStatus::Active);
  EXPECT_EQ(fetched.version, 1u);
  // No seller account: no name or rating, and an unverified seller.
  EXPECT_FALSE(fetched.seller_name || fetched.seller_rating);
  EXPECT_EQ(fetched.seller_verified, false);
}

TEST_F(PgListings, ServiceAndPropertyMembersSurviveGetAndSearch) {
  contract::ListingPayload service = product("Tutoring");
  service.listing_type = contract::ListingType::Service;
  service.category.reset();
  service.condition.reset();
  service.service_type = contract::ServiceType::Online;
  service.hourly_rate = 35.5;
  service.project_rate = 400.0;
  service.qualifications = std::vector<std::string>{"MSc", "certified"};
  service.service_radius_km = 30;

  contract::ListingPayload property = product("Flat");
  property.listing_type = contract::ListingType::Property;
  property.category.reset();
  property.condition.reset();
  property.property_transaction_type = contract::PropertyTransactionType::Rent;
  property.property_sub_type = contract::PropertySubType::Apartment;
  property.area_sqm = 72.5;
  property.bedrooms = 2;
  property.bathrooms = 1;
  property.year_built = 1999;
  property.lot_size_sqm = 0.0;
  property.zoning = "residential";

  for (const contract::ListingPayload& payload : {service, property}) {
    SCOPED_TRACE(payload.title);
    const contract::ListingSummary stored = insert(payload);
    EXPECT_EQ(stored.listing, payload);
    contract::ListingPayload expected = payload;
    expected.attributes = json::Value();  // stored as the JSON null
    EXPECT_EQ(get(stored.listing_id).listing, expected);

    contract::SearchRequest by_owner;
    by_owner.location = contract::SearchLocationFilter{country_, std::nullopt};
    by_owner.listing_type = payload.listing_type;
    const auto found = repository_->search(by_owner);
    ASSERT_TRUE(found) << found.error().message;
    ASSERT_EQ(found->items.size(), 1u);
    EXPECT_EQ(found->items[0].listing, expected);
  }
}

TEST_F(PgListings, ProductKeepsCategoryAndConditionOnlyAsAProduct) {
  // Category and condition of a service are written but not read back.
  contract::ListingPayload payload = product("Repairs");
  payload.listing_type = contract::ListingType::Service;
  const contract::ListingSummary stored = insert(payload);
  EXPECT_EQ(stored.listing.category, contract::Category::Laptop);
  const contract::ListingSummary fetched = get(stored.listing_id);
  EXPECT_FALSE(fetched.listing.category || fetched.listing.condition);
}

TEST_F(PgListings, InsertStoresEveryListingAndRefusesNulBytes) {
  const contract::ListingPayload payload = product("Twice");
  const std::string first = insert(payload).listing_id;
  const std::string second = insert(payload).listing_id;
  EXPECT_NE(first, second);
  EXPECT_EQ(titles({}), (std::vector<std::string>{"Twice", "Twice"}));

  contract::ListingPayload with_nul = product(std::string("Nul\0byte", 8));
  const auto refused = repository_->insert({.idempotency_key = "k", .listing = with_nul});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, RepositoryErrorKind::Storage);
  EXPECT_EQ(refused.error().message,
            "parameter $5 holds a NUL byte, which PostgreSQL cannot store in text");

  // A NUL in a service member is refused too, and the listing row is rolled back with it.
  contract::ListingPayload service = product("Service with NUL");
  service.listing_type = contract::ListingType::Service;
  service.qualifications = std::vector<std::string>{std::string("a\0b", 3)};
  EXPECT_FALSE(repository_->insert({.idempotency_key = "k", .listing = service}));
  EXPECT_EQ(titles({}), (std::vector<std::string>{"Twice", "Twice"}));
}

TEST_F(PgListings, SellerColumnsComeFromTheOwnersAccount) {
  const std::string owner = "owner-" + country_;
  add_seller(owner, "4.50", true);
  const contract::ListingSummary fetched = get(insert(product("Sold by Ann")).listing_id);
  EXPECT_EQ(fetched.seller_name, "Seller " + owner);
  EXPECT_EQ(fetched.seller_rating, 4.5);
  EXPECT_EQ(fetched.seller_verified, true);
}

TEST_F(PgListings, EveryFilterOfTheSearch) {
  const std::string rated = "rated-" + country_;
  const std::string unverified = "unverified-" + country_;
  add_seller(rated, "4.8", true);
  add_seller(unverified, "3.0", false);

  contract::ListingPayload phone = product("Phone", 50.0);
  phone.category = contract::Category::Phone;
  phone.condition = contract::Condition::New;
  phone.owner_id = rated;
  phone.location.city = "berlin";
  insert(phone);

  contract::ListingPayload laptop = product("Laptop", 900.0);
  laptop.price.currency = "USD";
  laptop.location.city = "Berlin-Mitte";
  laptop.owner_id = unverified;
  insert(laptop);

  contract::ListingPayload lessons = product("Lessons", 30.0);
  lessons.listing_type = contract::ListingType::Service;
  lessons.service_type = contract::ServiceType::Local;
  lessons.location.city = "München";
  insert(lessons);

  contract::ListingPayload house = product("House", 250000.0);
  house.listing_type = contract::ListingType::Property;
  house.property_transaction_type = contract::PropertyTransactionType::Sale;
  house.property_sub_type = contract::PropertySubType::House;
  house.area_sqm = 140.0;
  house.bedrooms = 4;
  house.bathrooms = 2;
  insert(house);

  contract::ListingPayload flat = product("Flat", 900.0);
  flat.listing_type = contract::ListingType::Property;
  flat.property_transaction_type = contract::PropertyTransactionType::Rent;
  flat.property_sub_type = contract::PropertySubType::Apartment;
  flat.area_sqm = 60.0;
  flat.bedrooms = 1;
  insert(flat);

  using Titles = std::set<std::string>;
  struct Case {
    const char* what;
    contract::SearchRequest request;
    Titles found;
  };
  const Case cases[] = {
      {"no filter", {}, {"Phone", "Laptop", "Lessons", "House", "Flat"}},
      {"category", {.category = contract::Category::Phone}, {"Phone"}},
      {"condition", {.condition = contract::Condition::New}, {"Phone"}},
      {"currency", {.price = contract::SearchPriceFilter{"USD", {}, {}}}, {"Laptop"}},
      {"amount bounds are inclusive",
       {.price = contract::SearchPriceFilter{{}, 50.0, 900.0}},
       {"Phone", "Laptop", "Flat"}},
      {"city matches whole, ignoring case",
       {.location = contract::SearchLocationFilter{{}, "BERLIN"}},
       {"Phone", "House", "Flat"}},
      {"city with a non-ASCII capital",
       {.location = contract::SearchLocationFilter{{}, "MÜNCHEN"}},
       {"Lessons"}},
      {"status",
       {.status = contract::ListingStatus::Active},
       {"Phone", "Laptop", "Lessons", "House", "Flat"}},
      {"another status", {.status = contract::ListingStatus::Sold}, {}},
      {"seller rating excludes owners without an account",
       {.min_seller_rating = 3.0},
       {"Phone", "Laptop"}},
      {"verified sellers only", {.is_verified_seller_only = true}, {"Phone"}},
      {"listing type", {.listing_type = contract::ListingType::Property}, {"House", "Flat"}},
      {"service type", {.service_type = contract::ServiceType::Local}, {"Lessons"}},
      {"transaction type",
       {.property_transaction_type = contract::PropertyTransactionType::Rent},
       {"Flat"}},
      {"sub-type", {.property_sub_type = contract::PropertySubType::House}, {"House"}},
      {"bedrooms", {.min_bedrooms = 2}, {"House"}},
      {"bathrooms", {.min_bathrooms = 1}, {"House"}},
      {"area bounds", {.min_area_sqm = 60.0, .max_area_sqm = 100.0}, {"Flat"}},
      {"owner", {.owner_id = rated}, {"Phone"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<std::string> found = titles(c.request);
    EXPECT_EQ(Titles(found.begin(), found.end()), c.found);
    EXPECT_EQ(found.size(), c.found.size());
  }
}

TEST_F(PgListings, SearchRanksAndPagesLikeTheInMemorySearch) {
  insert(product("Cheap laptop", 10.0));
  insert(product("Dear laptop", 30.0));
  const std::string middle = insert(product("Plain phone case", 20.0)).listing_id;

  EXPECT_EQ(titles({.sort_by = contract::SearchSort::PriceAsc}),
            (std::vector<std::string>{"Cheap laptop", "Plain phone case", "Dear laptop"}));
  EXPECT_EQ(titles({.query = "phone"})[0], "Plain phone case");
  // A cursor drops the listing it names and those before it; the page never has a next one.
  EXPECT_EQ(titles({.sort_by = contract::SearchSort::PriceAsc, .cursor = middle}),
            (std::vector<std::string>{"Dear laptop"}));
  // The limit applies in the database, before ranking: which two come back is the database's
  // choice, and they come ranked.
  const std::vector<std::string> two =
      titles({.sort_by = contract::SearchSort::PriceAsc, .limit = 2});
  ASSERT_EQ(two.size(), 2u);
  const std::vector<std::string> order = {"Cheap laptop", "Plain phone case", "Dear laptop"};
  EXPECT_LT(std::find(order.begin(), order.end(), two[0]),
            std::find(order.begin(), order.end(), two[1]));
  EXPECT_TRUE(titles({.limit = 0}).empty());
}

TEST_F(PgListings, PageSizeIsFiftyByDefaultAndAtMostTwoHundred) {
  execute(
      "INSERT INTO listings (listing_id, owner_id, schema_version, product_name, price_currency, "
      "price_amount, country_code, country_name, city, picture_urls, description, attributes, "
      "status, version, create_idempotency_key, listing_type) "
      "SELECT $1 || g, 'owner', '1.0', 'Bulk ' || g, 'EUR', g, $1, 'Bulkland', 'Bulk', "
      "'[]'::jsonb, 'bulk', 'null'::jsonb, 'active', 1, 'key', 'product' "
      "FROM generate_series(1, 205) g",
      {pg::Param::text(country_)});
  EXPECT_EQ(titles({}).size(), 50u);
  EXPECT_EQ(titles({.limit = 120}).size(), 120u);
  EXPECT_EQ(titles({.limit = 1000}).size(), 200u);
}

TEST_F(PgListings, NearMeFindsListingsWithinFiftyKilometres) {
  // At this latitude the cosine of a zero distance rounds above 1, which acos refuses.
  constexpr double kLatitude = 0.015;
  constexpr double kLongitude = 13.0;
  const auto north_by = [](double km) {
    return kLatitude + km / 6371.0 * 180.0 / std::numbers::pi;
  };
  const auto placed = [&](std::string_view title, std::optional<double> latitude,
                          std::optional<bool> opt_out = std::nullopt) {
    contract::ListingPayload payload = product(title);
    payload.location.latitude = latitude;
    if (latitude) payload.location.longitude = kLongitude;
    payload.location.geolocation_opt_out = opt_out;
    insert(std::move(payload));
  };
  placed("here", kLatitude);
  placed("49 km", north_by(49.0));
  placed("51 km", north_by(51.0));
  placed("10 km, opted out", north_by(10.0), true);
  placed("10 km, not opted out", north_by(10.0), false);
  placed("nowhere", std::nullopt);

  const std::vector<std::string> near = titles({.sort_by = contract::SearchSort::PriceAsc,
                                                .is_near_me = true,
                                                .user_latitude = kLatitude,
                                                .user_longitude = kLongitude,
                                                .radius_km = 500.0});
  EXPECT_EQ(std::set<std::string>(near.begin(), near.end()),
            (std::set<std::string>{"here", "49 km", "10 km, not opted out"}));

  // Without both coordinates the search is not a near-me search.
  EXPECT_EQ(titles({.is_near_me = true, .user_latitude = kLatitude}).size(), 6u);
  // The distance picks the rows the limit lets through: the nearest ones.
  EXPECT_EQ(titles({.limit = 1,
                    .is_near_me = true,
                    .user_latitude = kLatitude,
                    .user_longitude = kLongitude}),
            (std::vector<std::string>{"here"}));
}

TEST_F(PgListings, UnreachableDatabaseFailsWithStorage) {
  const auto pool = pg::Pool::create("postgresql://postgres:secret@127.0.0.1:1/marketplace_test",
                                     {.acquire_timeout = std::chrono::milliseconds(100)});
  ASSERT_TRUE(pool) << pool.error().message;
  PgListingRepository unreachable(*pool);
  const RepositoryError expected =
      RepositoryError::storage("pool timed out while waiting for an open connection");
  EXPECT_EQ(unreachable.insert({.idempotency_key = "k", .listing = product("x")}).error(),
            expected);
  EXPECT_EQ(unreachable.get("lst_x").error(), expected);
  EXPECT_EQ(unreachable.search({}).error(), expected);
}

}  // namespace
}  // namespace repositories
