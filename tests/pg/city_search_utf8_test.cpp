// The search's city filter compares lower(city) with the caller's city lower-cased in full
// Unicode. Cities with non-ASCII capitals are found whatever case the caller types, which
// needs a database whose ctype is UTF-8 (the test server's is).

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pg/support/database_fixture.hpp"
#include "repositories/postgres/pg_listing_repository.hpp"
#include "support/laptop_listing.hpp"

namespace repositories {
namespace {

using pg_test::unique_id;

class PgCitySearch : public pg_test::DatabaseTest {
 protected:
  void SetUp() override {
    DatabaseTest::SetUp();
    if (HasFatalFailure()) return;
    pool_ = make_pool();
    ASSERT_TRUE(pool_);
    repository_.emplace(pool_);
    country_ = unique_id("C");
  }

  void insert_in(std::string_view city) {
    contract::ListingPayload payload =
        ::test_support::laptop_payload("owner-" + country_, std::string("In ") + std::string(city));
    payload.location.country_code = country_;
    payload.location.city = std::string(city);
    const auto stored =
        repository_->insert({.idempotency_key = unique_id("key"), .listing = std::move(payload)});
    ASSERT_TRUE(stored) << stored.error().message;
  }

  std::vector<std::string> titles_in(std::string_view city) {
    const auto response =
        repository_->search({.location = contract::SearchLocationFilter{
                                 .country_code = country_, .city = std::string(city)}});
    EXPECT_TRUE(response) << response.error().message;
    std::vector<std::string> found;
    if (response) {
      for (const auto& item : response->items) found.push_back(item.listing.title);
    }
    return found;
  }

  std::shared_ptr<pg::Pool> pool_;
  std::optional<PgListingRepository> repository_;
  std::string country_;
};

TEST_F(PgCitySearch, NonAsciiCapitalsMatchInEveryCase) {
  insert_in("Überlingen");
  insert_in("Łódź");
  insert_in("Ρόδος");  // ends in a final sigma

  const struct {
    std::string_view typed;
    std::string_view title;
  } cases[] = {
      {"Überlingen", "In Überlingen"},
      {"ÜBERLINGEN", "In Überlingen"},
      {"überlingen", "In Überlingen"},
      {"Łódź", "In Łódź"},
      {"ŁÓDŹ", "In Łódź"},
      {"łódź", "In Łódź"},
      {"ŁóDź", "In Łódź"},
      {"Ρόδος", "In Ρόδος"},
      {"ΡΌΔΟΣ", "In Ρόδος"},
      {"ρόδος", "In Ρόδος"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(titles_in(c.typed), std::vector<std::string>{std::string(c.title)}) << c.typed;
  }
  // A letter without its accent is another letter.
  EXPECT_TRUE(titles_in("Uberlingen").empty());
  EXPECT_TRUE(titles_in("LODZ").empty());
}

}  // namespace
}  // namespace repositories
