#include "repositories/postgres/pg_listing_repository.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numbers>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "json/parse.hpp"
#include "json/record.hpp"
#include "json/write.hpp"
#include "pg/support/database_fixture.hpp"
#include "repositories/listing_filter.hpp"
#include "repositories/postgres/pg_seller_account_repository.hpp"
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

// A listing inserted counted adds one to its owner's account, in its own statement or in the
// transaction of its property row; the listing of an owner without an account counts nothing.
TEST_F(PgListings, InsertCountedCountsTheListingOnItsOwnersAccount) {
  const std::string owner = "owner-" + country_;
  add_seller(owner, "4.50", true);
  const auto listings_created = [&] {
    auto connection = helper_pool().acquire();
    EXPECT_TRUE(connection) << connection.error().message;
    const auto result =
        connection->execute("SELECT listings_created FROM seller_accounts WHERE owner_id = $1",
                            {pg::Param::text(owner)});
    EXPECT_TRUE(result) << result.error().message;
    return result ? result->row(0).required<std::int32_t>("listings_created").value_or(-1) : -1;
  };
  contract::ListingPayload property = product("Flat");
  property.listing_type = contract::ListingType::Property;
  property.category.reset();
  property.condition.reset();
  property.bedrooms = 2;
  contract::ListingPayload unowned = product("Nobody's");
  unowned.owner_id = unique_id("owner-without-account");

  PgSellerAccountRepository accounts(pool_);
  std::int32_t counted = 0;
  for (const contract::ListingPayload& payload : {product("Laptop"), property, unowned}) {
    SCOPED_TRACE(payload.title);
    const auto stored = repository_->insert_counted(
        {.idempotency_key = unique_id("key"), .listing = payload}, accounts);
    ASSERT_TRUE(stored) << stored.error().message;
    EXPECT_EQ(get(stored->listing_id).listing.title, payload.title);
    if (payload.owner_id == owner) ++counted;
    EXPECT_EQ(listings_created(), counted);
  }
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

// Random searches, each member present or not, over random listings of every kind: the search
// finds exactly the listings that the in-memory filter keeps (near-me, those placed near the
// caller). The cities contain none of one another, where the in-memory filter would accept a
// part.
TEST_F(PgListings, RandomSearchesFindWhatTheInMemoryFilterKeeps) {
  std::mt19937 random(20261215);
  const auto chance = [&](double p) { return std::bernoulli_distribution(p)(random); };
  const auto pick = [&]<class T>(std::initializer_list<T> values) {
    const auto at = std::uniform_int_distribution<std::size_t>(0, values.size() - 1)(random);
    return *(values.begin() + at);
  };
  const std::vector<std::string> owners = {"top-" + country_, "middle-" + country_,
                                           "low-" + country_, "no-account-" + country_};
  add_seller(owners[0], "4.8", true);
  add_seller(owners[1], "3.5", false);
  add_seller(owners[2], "2.0", true);
  constexpr double kCallerLatitude = 10.0;
  constexpr double kCallerLongitude = 20.0;

  using contract::ListingType;
  std::vector<contract::ListingSummary> stored;
  std::set<std::string> placed_near;
  for (int i = 0; i < 90; ++i) {
    contract::ListingPayload payload = product("Listing " + std::to_string(i));
    payload.owner_id = owners[i % owners.size()];
    payload.price = {.currency = pick({"EUR", "USD"}), .amount = pick({10.0, 50.0, 100.0, 500.0})};
    payload.location.city = pick({"Berlin", "Köln", "Łódź"});
    payload.listing_type =
        pick({ListingType::Product, ListingType::Service, ListingType::Property});
    if (payload.listing_type != ListingType::Product) {
      payload.category.reset();
      payload.condition.reset();
    } else {
      payload.category = pick({contract::Category::Laptop, contract::Category::Phone});
      payload.condition = pick({contract::Condition::New, contract::Condition::Used});
    }
    if (payload.listing_type == ListingType::Service && chance(0.8)) {
      payload.service_type = pick({contract::ServiceType::Local, contract::ServiceType::Online});
    }
    if (payload.listing_type == ListingType::Property) {
      using contract::PropertySubType;
      if (chance(0.8)) {
        payload.property_transaction_type = pick(
            {contract::PropertyTransactionType::Rent, contract::PropertyTransactionType::Sale});
      }
      if (chance(0.8))
        payload.property_sub_type = pick({PropertySubType::House, PropertySubType::Apartment});
      if (chance(0.8)) payload.area_sqm = pick({40.0, 80.0, 120.0});
      if (chance(0.8)) payload.bedrooms = pick({1, 2, 3, 4});
      if (chance(0.8)) payload.bathrooms = pick({1, 2});
    }
    // Near the caller (within 10 km), far from it (over 200 km), nowhere, or near but opted out.
    const int place = pick({0, 1, 2, 3});
    if (place != 2) {
      payload.location.latitude = (place == 1 ? 12.0 : kCallerLatitude) + pick({0.0, 0.03, -0.05});
      payload.location.longitude = kCallerLongitude + pick({0.0, 0.04, -0.02});
      payload.location.geolocation_opt_out = place == 3 ? std::optional(true) : std::nullopt;
    }
    const std::string id = insert(std::move(payload)).listing_id;
    if (place == 0) placed_near.insert(id);
    if (chance(0.2)) {
      execute("UPDATE listings SET status = 'sold' WHERE listing_id = $1", {pg::Param::text(id)});
    }
    stored.push_back(get(id));
  }

  int found = 0;
  for (int n = 0; n < 300; ++n) {
    contract::SearchRequest request{.limit = 200};
    const auto maybe = [&](auto& member, auto value) {
      if (chance(0.2)) member = value;
    };
    maybe(request.category, pick({contract::Category::Laptop, contract::Category::Phone}));
    maybe(request.condition, pick({contract::Condition::New, contract::Condition::Used}));
    maybe(request.status, pick({contract::ListingStatus::Active, contract::ListingStatus::Sold}));
    maybe(request.listing_type,
          pick({ListingType::Product, ListingType::Service, ListingType::Property}));
    if (chance(0.3)) {
      request.price.emplace();
      maybe(request.price->currency, pick({"EUR", "USD"}));
      maybe(request.price->min_amount, pick({10.0, 60.0, 100.0}));
      maybe(request.price->max_amount, pick({10.0, 100.0, 400.0}));
    }
    request.location = contract::SearchLocationFilter{.country_code = country_};
    maybe(request.location->city, pick({"BERLIN", "köln", "ŁÓDŹ", "Paris"}));
    maybe(request.service_type,
          pick({contract::ServiceType::Local, contract::ServiceType::Online}));
    maybe(request.property_transaction_type,
          pick({contract::PropertyTransactionType::Rent, contract::PropertyTransactionType::Sale}));
    maybe(request.property_sub_type,
          pick({contract::PropertySubType::House, contract::PropertySubType::Apartment}));
    maybe(request.min_area_sqm, pick({40.0, 100.0}));
    maybe(request.max_area_sqm, pick({40.0, 100.0}));
    maybe(request.min_bedrooms, pick({2, 4}));
    maybe(request.min_bathrooms, pick({1, 2}));
    maybe(request.min_seller_rating, pick({2.0, 3.5, 4.9}));
    maybe(request.is_verified_seller_only, pick({true, false}));
    maybe(request.owner_id, pick({owners[0], owners[3]}));
    const bool near_me = chance(0.3);
    if (near_me) {
      request.is_near_me = true;
      request.user_latitude = kCallerLatitude;
      request.user_longitude = kCallerLongitude;
    }

    const ListingFilter filter(request);
    std::set<std::string> expected;
    for (const contract::ListingSummary& listing : stored) {
      if (filter.matches(listing) && (!near_me || placed_near.contains(listing.listing_id))) {
        expected.insert(listing.listing_id);
      }
    }
    const auto response = repository_->search(request);
    ASSERT_TRUE(response) << response.error().message;
    std::set<std::string> ids;
    for (const auto& item : response->items) ids.insert(item.listing_id);
    EXPECT_EQ(ids, expected) << "search " << n << ": " << json::to_compact(json::to_value(request));
    found += static_cast<int>(expected.size());
  }
  // Most searches find something.
  EXPECT_GT(found, 300 * 5);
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
