/*
 * Checks that validation reports all problems of a listing payload together, in a fixed order, and
 * not just the first. Each case starts from a payload that passes, spoils some members and
 * compares the whole list of issues. The last test covers the step that reduces such a list to a
 * single validation error.
 */
#include "services/listing_validation.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace services {
namespace {

using contract::ListingPayload;
using contract::ListingType;

// This must stay valid for a product, category and condition included, because each case counts on
// its own change being the only source of issues.
ListingPayload valid_product() {
  ListingPayload p;
  p.owner_id = "seller-1";
  p.title = "Laptop";
  p.description = "A good laptop";
  p.listing_type = ListingType::Product;
  p.category = contract::Category::Laptop;
  p.condition = contract::Condition::Used;
  p.price = {"USD", 10.0};
  return p;
}

// Success becomes an empty list, so passing and failing payloads can be compared in the same way.
std::vector<ValidationIssue> issues_of(const ListingPayload& payload) {
  auto result = validate_listing_payload(payload);
  return result ? std::vector<ValidationIssue>{} : result.error();
}

// n counts units, not bytes: 200 times "é" is 400 bytes in UTF-8, which shows that the title limit
// counts characters.
std::string repeat(std::string_view unit, std::size_t n) {
  std::string text;
  for (std::size_t i = 0; i < n; ++i) text.append(unit);
  return text;
}

TEST(ListingValidation, ValidProductPasses) {
  EXPECT_TRUE(validate_listing_payload(valid_product()));
}

TEST(ListingValidation, ReportsEveryIssueInCheckOrder) {
  constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
  constexpr double kInf = std::numeric_limits<double>::infinity();
  const std::string amount_positive = "price.amount must be greater than 0";
  const std::string amount_finite = "price.amount must be a finite number";
  const std::string bad_url = "picture URL must be a valid http or https URL";
  struct Case {
    const char* name;
    std::function<void(ListingPayload&)> change;
    std::vector<ValidationIssue> issues;
  };
  // Order is part of each expectation: empty texts are reported owner first, but excess lengths
  // description before owner. Minus infinity breaks both amount rules, positive first, whereas NaN
  // and plus infinity break only the finite one.
  const Case cases[] = {
      {"empty texts",
       [](ListingPayload& p) { p.owner_id = p.title = p.description = ""; },
       {{"owner_id", "owner_id is required and must not be empty"},
        {"title", "title is required and must not be empty"},
        {"description", "description is required and must not be empty"}}},
      {"blank texts are not empty", [](ListingPayload& p) { p.title = "  "; }, {}},
      {"200 two-byte characters pass", [&](ListingPayload& p) { p.title = repeat("é", 200); }, {}},
      {"201 characters",
       [&](ListingPayload& p) { p.title = repeat("a", 201); },
       {{"title", "title must not exceed 200 characters"}}},
      {"long description and owner",
       [&](ListingPayload& p) {
         // Both lengths are one above their limits of 5000 and 128.
         p.description = repeat("d", 5001);
         p.owner_id = repeat("o", 129);
       },
       {{"description", "description must not exceed 5000 characters"},
        {"owner_id", "owner_id must not exceed 128 characters"}}},
      {"zero",
       [](ListingPayload& p) { p.price.amount = 0.0; },
       {{"price.amount", amount_positive}}},
      {"negative zero",
       [](ListingPayload& p) { p.price.amount = -0.0; },
       {{"price.amount", amount_positive}}},
      {"NaN", [&](ListingPayload& p) { p.price.amount = kNan; }, {{"price.amount", amount_finite}}},
      {"-inf",
       [&](ListingPayload& p) { p.price.amount = -kInf; },
       {{"price.amount", amount_positive}, {"price.amount", amount_finite}}},
      {"+inf",
       [&](ListingPayload& p) { p.price.amount = kInf; },
       {{"price.amount", amount_finite}}},
      {"eleven good URLs",
       [](ListingPayload& p) { p.picture_urls.assign(11, "https://x/y.png"); },
       {{"picture_urls", "picture_urls must not contain more than 10 items"}}},
      {"scheme case and bare prefix",
       [](ListingPayload& p) {
         p.picture_urls = {"Http://x", "HTTPS://y", "https://"};
       },
       {}},
      {"bad URLs by index",
       [](ListingPayload& p) {
         // The number in the field name is the position in the payload's list, so the good URL at
         // 1 leaves a gap between 0 and 2.
         p.picture_urls = {"ftp://x", "https://ok", "example.com", ""};
       },
       {{"picture_urls[0]", bad_url}, {"picture_urls[2]", bad_url}, {"picture_urls[3]", bad_url}}},
      {"product without category and condition",
       [](ListingPayload& p) {
         p.category.reset();
         p.condition.reset();
       },
       {{"category", "category is required for product listings"},
        {"condition", "condition is required for product listings"}}},
      {"service without service type",
       [](ListingPayload& p) {
         // Category and condition are cleared too, which shows that they are not required of a
         // service.
         p.listing_type = ListingType::Service;
         p.category.reset();
         p.condition.reset();
       },
       {{"service_type", "service_type is required for service listings"}}},
      {"property without transaction type",
       [](ListingPayload& p) { p.listing_type = ListingType::Property; },
       {{"property_transaction_type",
         "property_transaction_type is required for property listings"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh payload per case keeps one case's changes out of the next.
    ListingPayload payload = valid_product();
    c.change(payload);
    EXPECT_EQ(issues_of(payload), c.issues);
  }
}

// Only the shape is checked: "XYZ" passes without being looked up, while "ÉUR" fails because its
// first letter lies outside ASCII.
TEST(ListingValidation, CurrencyIsThreeAsciiCapitals) {
  const struct {
    const char* currency;
    bool valid;
  } cases[] = {{"USD", true}, {"EUR", true},   {"XYZ", true},  {"usd", false},
               {"US", false}, {"USDT", false}, {"U$D", false}, {"ÉUR", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.currency);
    ListingPayload payload = valid_product();
    payload.price.currency = c.currency;
    EXPECT_EQ(validate_listing_payload(payload).has_value(), c.valid);
  }
}

TEST(ListingValidation, FirstValidationErrorTakesTheEarliestIssue) {
  ListingPayload payload = valid_product();
  payload.owner_id = payload.title = "";
  // Both owner_id and title are at fault here, so the error must come from the first entry of the
  // list.
  const AppError error = first_validation_error(issues_of(payload));
  ASSERT_NE(error.as_validation(), nullptr);
  EXPECT_EQ(error.as_validation()->field, "owner_id");
  EXPECT_EQ(error.as_validation()->message, "owner_id is required and must not be empty");

  // An empty list still gives a usable error with placeholder texts, so callers need not test for
  // emptiness first.
  const AppError none = first_validation_error({});
  EXPECT_EQ(none.as_validation()->field, "unknown");
  EXPECT_EQ(none.as_validation()->message, "validation failed");
}

}  // namespace
}  // namespace services
