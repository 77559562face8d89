// The mapping of listing rows, fed with rows of literal values so that odd stored values can be
// tried without a table that admits them.

#include "repositories/postgres/listing_row.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "json/parse.hpp"
#include "pg/support/database_fixture.hpp"

namespace repositories {
namespace {

using Columns = std::vector<std::pair<std::string, std::string>>;

// A product listing as the get statement selects it: no service or property columns.
const Columns kProductRow = {
    {"listing_id", "'lst_1'::text"},
    {"owner_id", "'owner-1'::text"},
    {"schema_version", "'1.0'::text"},
    {"category", "'laptop'::text"},
    {"product_name", "'Gaming laptop'::text"},
    {"condition", "'used'::text"},
    {"price_currency", "'EUR'::text"},
    {"price_amount", "'19.99'::text"},
    {"country_code", "'DE'::text"},
    {"country_name", "'Germany'::text"},
    {"city", "'Berlin'::text"},
    {"picture_urls", "'[\"a.jpg\", \"b.jpg\"]'::jsonb"},
    {"description", "'Fast'::text"},
    {"attributes", "'{\"ram\": 16}'::jsonb"},
    {"status", "'active'::text"},
    {"version", "3::int8"},
    {"sku", "NULL::text"},
    {"quantity", "NULL::int4"},
    {"shipping_info", "NULL::jsonb"},
    {"condition_details", "NULL::text"},
    {"seller_notes", "NULL::text"},
    {"listing_type", "'product'::text"},
    {"latitude", "NULL::float8"},
    {"longitude", "NULL::float8"},
    {"geolocation_opt_out", "NULL::boolean"},
    {"display_name", "NULL::text"},
    {"seller_rating", "NULL::text"},
    {"verified_at", "NULL::text"},
};

// Fixture that feeds the row mapping with one row made of SQL literals. A test hands map() the
// columns it wants changed; map() writes them over kProductRow as a SELECT without a table, has
// the server evaluate it and passes the resulting row to listing_from_row. The values therefore
// arrive with real PostgreSQL types, which is what the cases about a column of another type depend
// on.
class ListingRows : public pg_test::DatabaseTest {
 protected:
  // A fatal assertion in the base SetUp only returns from that function, so it has to be looked
  // for here; otherwise the pool would be built on a fixture that did not come up.
  void SetUp() override {
    DatabaseTest::SetUp();
    if (HasFatalFailure()) return;
    pool_ = make_pool();
  }

  // The mapping of kProductRow with `changes` (an empty expression drops the column).
  RepositoryResult<contract::ListingSummary> map(const Columns& changes) {
    // Keyed by column name so that the walk below can look changes up. The map keeps one entry for
    // a name, so a case should list a column once.
    std::map<std::string, std::string> overrides(changes.begin(), changes.end());
    std::string sql = "SELECT ";
    bool first = true;
    // An empty expression returns before `first` is touched. Dropping the leading column thus
    // leaves no stray comma, and the next column still counts as the first.
    const auto add = [&](const std::string& column, const std::string& expression) {
      if (expression.empty()) return;
      if (!first) sql += ", ";
      first = false;
      sql += expression + " AS \"" + column + "\"";
    };
    // Columns keep the order of kProductRow. A change that has been used is erased, so afterwards
    // `overrides` holds just the columns that kProductRow does not have.
    for (const auto& [column, expression] : kProductRow) {
      const auto changed = overrides.find(column);
      add(column, changed == overrides.end() ? expression : changed->second);
      if (changed != overrides.end()) overrides.erase(changed);
    }
    // These are the additions, such as service_type or bedrooms in the case with the search's
    // columns. They follow in name order, as the map sorts them.
    for (const auto& [column, expression] : overrides) add(column, expression);

    auto connection = pool_->acquire();
    EXPECT_TRUE(connection) << connection.error().message;
    const auto result = connection->execute(sql);
    // The statement is printed with the server's message, because a mistyped literal in a case
    // shows up here and not in the mapping.
    EXPECT_TRUE(result) << result.error().message << "\n" << sql;
    // A SELECT without FROM yields exactly one row, so row 0 is the row under test. Failures of
    // the mapping itself are returned for the test to judge.
    return listing_from_row(result->row(0));
  }

  // Set in SetUp. GoogleTest creates a new fixture object for each test, so the tests do not share
  // a pool, while the cases inside one test do.
  std::shared_ptr<pg::Pool> pool_;
};

// The unchanged row has to map, since the cases of the other tests are read as differences from
// it.
TEST_F(ListingRows, ProductRowOfTheGetStatement) {
  const auto summary = map({});
  ASSERT_TRUE(summary) << summary.error().message;
  EXPECT_EQ(summary->listing_id, "lst_1");
  EXPECT_EQ(summary->status, contract::ListingStatus::Active);
  EXPECT_EQ(summary->version, 3u);
  const contract::ListingPayload& listing = summary->listing;
  EXPECT_EQ(listing.owner_id, "owner-1");
  // The title is stored under another name: it comes from the product_name column.
  EXPECT_EQ(listing.title, "Gaming laptop");
  EXPECT_EQ(listing.category, contract::Category::Laptop);
  EXPECT_EQ(listing.condition, contract::Condition::Used);
  // The price is selected as text, and the comparison is exact: '19.99' must convert to the very
  // double that the literal 19.99 denotes.
  EXPECT_EQ(listing.price.amount, 19.99);
  EXPECT_EQ(listing.picture_urls, (std::vector<std::string>{"a.jpg", "b.jpg"}));
  // Compared as parsed values, so the spacing of the stored JSON does not matter.
  EXPECT_EQ(listing.attributes, json::parse(R"({"ram":16})").value());
  EXPECT_EQ(listing.listing_type, contract::ListingType::Product);
  // No service or property columns, no seller: absent members, unverified seller.
  EXPECT_FALSE(listing.service_type || listing.hourly_rate || listing.qualifications ||
               listing.property_sub_type || listing.bedrooms || listing.zoning);
  EXPECT_FALSE(summary->seller_name || summary->seller_rating);
  EXPECT_EQ(summary->seller_verified, false);
}

// Each row here must map, however odd its value; the odd value turns into a default, a converted
// number or an absent member. The next test holds the values that make the whole row fail.
TEST_F(ListingRows, OddValuesReadThroughTheLenientAndOptionalReads) {
  struct Case {
    const char* what;
    Columns changes;
    // Runs only after the row has mapped, so it can look at the members directly.
    std::function<void(const contract::ListingSummary&)> check;
  };
  // How forgiving a read is depends on the column. Text in bedrooms reads as absent here, while a
  // bigint quantity fails the row in the next test. A quantity of int4 -1 is taken modulo 2^32,
  // which gives 4294967295.
  const Case cases[] = {
      {"NULL listing type is a product",
       {{"listing_type", "NULL::text"}},
       [](const auto& s) { EXPECT_EQ(s.listing.listing_type, contract::ListingType::Product); }},
      {"capitalised listing type is a product and keeps its category",
       {{"listing_type", "'Service'::text"}},
       [](const auto& s) {
         // The match is case-sensitive: 'Service' is not 'service', so the type falls back to
         // product instead of failing the row. Category and condition then stay, as they do for a
         // product.
         EXPECT_EQ(s.listing.listing_type, contract::ListingType::Product);
         EXPECT_EQ(s.listing.category, contract::Category::Laptop);
       }},
      {"a service drops category and condition",
       {{"listing_type", "'service'::text"}, {"category", "'phone'::text"}},
       [](const auto& s) {
         EXPECT_EQ(s.listing.listing_type, contract::ListingType::Service);
         // The stored 'phone' and 'used' are both valid and are dropped because of the listing
         // type alone.
         EXPECT_FALSE(s.listing.category || s.listing.condition);
       }},
      {"a property with no category",
       {{"listing_type", "'property'::text"}, {"category", "NULL::text"}},
       [](const auto& s) { EXPECT_EQ(s.listing.listing_type, contract::ListingType::Property); }},
      {"NaN price",
       {{"price_amount", "'NaN'::text"}},
       [](const auto& s) { EXPECT_TRUE(std::isnan(s.listing.price.amount)); }},
      {"quantity -1 is the largest unsigned quantity",
       {{"quantity", "(-1)::int4"}},
       [](const auto& s) { EXPECT_EQ(s.listing.quantity, 4294967295u); }},
      {"quantity 1",
       {{"quantity", "1::int4"}},
       [](const auto& s) { EXPECT_EQ(s.listing.quantity, 1u); }},
      {"JSON null attributes stay present",
       {{"attributes", "'null'::jsonb"}},
       [](const auto& s) { EXPECT_EQ(s.listing.attributes, json::Value()); }},
      {"SQL NULL attributes are absent",
       {{"attributes", "NULL::jsonb"}},
       [](const auto& s) { EXPECT_FALSE(s.listing.attributes.has_value()); }},
      {"shipping info missing a required member is absent",
       {{"shipping_info", "'{\"local_pickup\": true}'::jsonb"}},
       [](const auto& s) { EXPECT_FALSE(s.listing.shipping_info.has_value()); }},
      {"shipping info that reads",
       {{"shipping_info", "'{\"local_pickup\": true, \"shipping_available\": false}'::json"}},
       [](const auto& s) {
         // Guards the dereference below. A failed ASSERT leaves only this lambda, so the loop over
         // the cases goes on. The column is json here and jsonb in the case before, and both are
         // accepted.
         ASSERT_TRUE(s.listing.shipping_info.has_value());
         EXPECT_TRUE(s.listing.shipping_info->local_pickup);
       }},
      {"qualifications with a number are absent",
       {{"qualifications", "'[\"a\", 1]'::jsonb"}},
       [](const auto& s) { EXPECT_FALSE(s.listing.qualifications.has_value()); }},
      {"service and property columns of the search, unknown texts absent",
       {{"service_type", "'online'::text"},
        {"qualifications", "'[\"certified\"]'::jsonb"},
        {"service_radius_km", "25::int4"},
        {"property_transaction_type", "'Rent'::text"},
        {"property_sub_type", "'land'::text"},
        {"bedrooms", "'3'::text"},
        {"zoning", "'R1'::text"}},
       [](const auto& s) {
         EXPECT_EQ(s.listing.service_type, contract::ServiceType::Online);
         EXPECT_EQ(s.listing.qualifications, (std::vector<std::string>{"certified"}));
         EXPECT_EQ(s.listing.service_radius_km, 25);
         // 'Rent' differs from the known 'rent' in its capital, and an unknown text in this column
         // is absent, not an error as it is for status.
         EXPECT_FALSE(s.listing.property_transaction_type.has_value());
         EXPECT_EQ(s.listing.property_sub_type, contract::PropertySubType::Land);
         EXPECT_FALSE(s.listing.bedrooms.has_value());  // text where an integer belongs
         EXPECT_EQ(s.listing.zoning, "R1");
       }},
      {"coordinates of another type are absent",
       {{"latitude", "'52.5'::text"},
        {"longitude", "13.4::float8"},
        {"geolocation_opt_out", "true"}},
       [](const auto& s) {
         // The coordinates are read one by one: the text latitude is lost, while the float8
         // longitude beside it is kept.
         EXPECT_FALSE(s.listing.location.latitude.has_value());
         EXPECT_EQ(s.listing.location.longitude, 13.4);
         EXPECT_EQ(s.listing.location.geolocation_opt_out, true);
       }},
      {"seller with a rating text and a verification time",
       {{"display_name", "'Ann'::text"},
        {"seller_rating", "'4.50'::text"},
        {"verified_at", "'2026-01-01 00:00:00+00'::text"}},
       [](const auto& s) {
         EXPECT_EQ(s.seller_name, "Ann");
         EXPECT_EQ(s.seller_rating, 4.5);
         // Follows from verified_at being set; in the unchanged row that column is NULL and the
         // seller counts as unverified.
         EXPECT_EQ(s.seller_verified, true);
       }},
      {"an unreadable rating is no rating",
       {{"seller_rating", "'n/a'::text"}},
       [](const auto& s) { EXPECT_FALSE(s.seller_rating.has_value()); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto summary = map(c.changes);
    // Stops the test at the first row that does not map, because the check dereferences the
    // summary.
    ASSERT_TRUE(summary) << summary.error().message;
    c.check(*summary);
  }
}

// Expects the mapping to stop at its first failing read and to report that one. The row with both
// a bad status and NULL pictures pins the order: status is read before picture_urls, so changing
// the order of reads changes the message.
TEST_F(ListingRows, UnreadableRowsFailWithTheFirstFailingRead) {
  struct Case {
    const char* what;
    Columns changes;
    // Compared as a whole, so the wording and the order of the listed variants are part of what is
    // tested.
    std::string message;
  };
  // Category is checked even where the result would drop it: 'Laptop' fails a service, though
  // 'phone' passes in the test above. Integer widths are not converted either, so int4 is refused
  // for version and int8 for quantity. The empty owner_id expression removes the column, which is
  // reported differently from a NULL.
  const Case cases[] = {
      {"status outside the enumeration",
       {{"status", "'ACTIVE'::text"}},
       "unknown variant `ACTIVE`, expected one of `draft`, `active`, `reserved`, `sold`, "
       "`archived`"},
      {"a bad status comes before missing pictures",
       {{"status", "'gone'::text"}, {"picture_urls", "NULL::jsonb"}},
       "unknown variant `gone`, expected one of `draft`, `active`, `reserved`, `sold`, "
       "`archived`"},
      {"category outside the enumeration, even for a service",
       {{"category", "'Laptop'::text"}, {"listing_type", "'service'::text"}},
       "unknown variant `Laptop`, expected one of `laptop`, `phone`, `tablet`, `desktop`, "
       "`monitor`, `accessory`, `camera`, `audio`, `gaming`, `appliance`, `furniture`, "
       "`vehicle_part`, `other`"},
      {"empty price", {{"price_amount", "''::text"}}, "cannot parse float from empty string"},
      {"decimal comma", {{"price_amount", "'12,50'::text"}}, "invalid float literal"},
      {"price of another type",
       {{"price_amount", "12.5::float8"}},
       "column \"price_amount\" of SQL type double precision cannot be read as text"},
      {"NULL pictures",
       {{"picture_urls", "NULL::jsonb"}},
       "column \"picture_urls\" is NULL, where a value is required"},
      {"pictures that are no list of texts",
       {{"picture_urls", "'[1]'::jsonb"}},
       "column \"picture_urls\" holds JSON that is not an array of texts: invalid type: "
       "integer `1`, expected a string"},
      {"negative version", {{"version", "(-1)::int8"}}, "stored version is negative: -1"},
      {"version of another type",
       {{"version", "1::int4"}},
       "column \"version\" of SQL type integer cannot be read as bigint"},
      {"missing owner", {{"owner_id", ""}}, "no column \"owner_id\" in the result"},
      {"quantity of another type",
       {{"quantity", "1::int8"}},
       "column \"quantity\" of SQL type bigint cannot be read as integer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto summary = map(c.changes);
    ASSERT_FALSE(summary);
    // Unreadable stored data is reported under the same kind in each case, whichever column caused
    // it; only the message tells them apart.
    EXPECT_EQ(summary.error().kind, RepositoryErrorKind::Storage);
    EXPECT_EQ(summary.error().message, c.message);
  }
}

}  // namespace
}  // namespace repositories
