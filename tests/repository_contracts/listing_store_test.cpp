// What every listing store does alike, in memory and in PostgreSQL.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>

#include "repositories/listing_repository.hpp"
#include "repositories/support/listing_fixture.hpp"
#include "repository_contracts/support/backends.hpp"

namespace repositories {
namespace {

// Checks that a listing store finds a listing only under the exact id it issued. For each back
// end, SetUp starts it and takes a fresh store; the test then inserts a listing, asks for ids that
// come close to the issued one, and reads the issued id last.
template <class Backend>
class ListingStoreContract : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(backend_.start());
    store_ = backend_.listings();
  }

  Backend backend_;
  std::unique_ptr<ListingRepository> store_;
};

TYPED_TEST_SUITE(ListingStoreContract, test_support::Backends, test_support::BackendName);

TYPED_TEST(ListingStoreContract, GetAnswersNoneForIdsNeverIssued) {
  const auto inserted =
      this->store_->insert(test_support::create_request(pg_test::unique_id("seller"), "Desk"));
  ASSERT_TRUE(inserted) << inserted.error().message;
  const std::string issued = inserted->listing_id;
  std::string upper_case = issued;
  std::transform(upper_case.begin(), upper_case.end(), upper_case.begin(),
                 [](char c) { return static_cast<char>(std::toupper(c)); });

  // The first three differ from the issued id in case, by a trailing space and by a missing last
  // character. A miss must be a successful result around an empty optional, so the ASSERT
  // separates it from a failed lookup.
  for (const std::string& id :
       {upper_case, issued + " ", issued.substr(0, issued.size() - 1), std::string("lst_1"),
        std::string("lst_000002"), std::string("lst_00000000000040008000000000000000"),
        std::string()}) {
    SCOPED_TRACE(id);
    const auto fetched = this->store_->get(id);
    ASSERT_TRUE(fetched) << fetched.error().message;
    EXPECT_FALSE(fetched->has_value());
  }
  // Without this hit, a store that finds nothing at all would pass the loop above.
  const auto found = this->store_->get(issued);
  ASSERT_TRUE(found && found->has_value());
  EXPECT_EQ((*found)->listing_id, issued);
}

}  // namespace
}  // namespace repositories
