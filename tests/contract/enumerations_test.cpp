/*
 * Checks that the contract's enumerations and their JSON texts agree in both directions. A shared
 * template walks the text table of an enumeration and compares positions, and spot checks then tie
 * chosen enumerators to their texts. The remaining tests fix the wording of read errors, the debug
 * form of optional values and the small writer functions.
 */
#include "contract/enumerations.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "contract/support/read_cases.hpp"
#include "json/record.hpp"

namespace {

using contract::Category;
using contract::Condition;
using contract_test::ReadCase;

// Every text reads as the value at its position and is written back unchanged, in JSON and as
// compact text.
template <class E>
void expect_texts_round_trip() {
  // The table is indexed by the numeric value of the enumerator, so the enumerators have to count
  // up from 0 without gaps and in the order of the texts.
  const auto& texts = json::EnumTraits<E>::texts;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    SCOPED_TRACE(texts[i]);
    const std::string quoted = "\"" + std::string(texts[i]) + "\"";
    const auto read = contract_test::read_json<E>(quoted);
    // A failed ASSERT leaves this helper but not the calling test, so the remaining enumerations
    // are still checked.
    ASSERT_TRUE(read.has_value()) << read.error();
    EXPECT_EQ(static_cast<std::size_t>(*read), i);
    EXPECT_EQ(json::to_compact_text(*read), quoted);
    EXPECT_EQ(json::to_value(*read), json::Value(texts[i]));
  }
}

// Enumerations are listed by hand, so a new one is covered once it has a line here.
TEST(Enumerations, EveryTextReadsAsItsValueAndWritesBack) {
  expect_texts_round_trip<contract::Category>();
  expect_texts_round_trip<contract::Condition>();
  expect_texts_round_trip<contract::ListingType>();
  expect_texts_round_trip<contract::ListingStatus>();
  expect_texts_round_trip<contract::ServiceType>();
  expect_texts_round_trip<contract::PropertyTransactionType>();
  expect_texts_round_trip<contract::PropertySubType>();
  expect_texts_round_trip<contract::SearchSort>();
  expect_texts_round_trip<contract::NegotiationStatus>();
  expect_texts_round_trip<contract::RevealStatus>();
  expect_texts_round_trip<contract::HistoryEntryType>();
}

// The round trip cannot notice two texts that swapped places in a table: with "laptop" and "phone"
// exchanged, position 0 would still read as value 0. Naming enumerators here ties them to their
// texts.
TEST(Enumerations, ValuesAreInTheFixedOrder) {
  EXPECT_EQ(json::to_text(Category::VehiclePart), "vehicle_part");
  EXPECT_EQ(json::to_text(Category::Other), "other");
  EXPECT_EQ(json::to_text(contract::SearchSort::PricePerSqmDesc), "price_per_sqm_desc");
  EXPECT_EQ(json::to_text(contract::NegotiationStatus::ContactRequested), "contact_requested");
  // Two enumerations share the text "reserved", so the type of the argument has to select the
  // right table.
  EXPECT_EQ(json::to_text(contract::ListingStatus::Reserved), "reserved");
  EXPECT_EQ(json::to_text(contract::NegotiationStatus::Reserved), "reserved");
  // Value initialisation gives the enumerator with value 0, so Relevance has to stay first for it
  // to be the default sort.
  EXPECT_EQ(contract::SearchSort{}, contract::SearchSort::Relevance);
}

TEST(Enumerations, CategoryReadFailures) {
  // Written out instead of being built from the table, so a text that is renamed, added or moved
  // shows up as a changed message.
  constexpr std::string_view kCategoryList =
      "one of `laptop`, `phone`, `tablet`, `desktop`, `monitor`, `accessory`, `camera`, `audio`, "
      "`gaming`, `appliance`, `furniture`, `vehicle_part`, `other`";
  const std::string laptop_upper =
      "unknown variant `Laptop`, expected " + std::string(kCategoryList);
  const std::string caps = "unknown variant `LAPTOP`, expected " + std::string(kCategoryList);
  const std::string blank = "unknown variant `laptop `, expected " + std::string(kCategoryList);
  const std::string empty = "unknown variant ``, expected " + std::string(kCategoryList);
  // The input holds JSON escapes, which are decoded before the name is compared. The message
  // therefore contains a real quote and a real line break, not the backslash forms.
  const std::string quote = "unknown variant `a\"b\nc`, expected " + std::string(kCategoryList);
  const std::string both_wrong = "unknown variant `nope`, expected " + std::string(kCategoryList);
  // A value may be given as a string or as a map with one key whose value is null. An empty map
  // and a map with two keys fail with the same text; after that come the name and then its value.
  // Names are matched exactly, so neither other letter case nor a trailing blank is accepted.
  const ReadCase cases[] = {
      {R"("laptop")", ""},
      {R"({"tablet":null})", ""},
      {R"("Laptop")", laptop_upper},
      {R"("LAPTOP")", caps},
      {R"("laptop ")", blank},
      {R"("")", empty},
      {R"("a\"b\nc")", quote},
      {R"({})", "invalid value: map, expected map with a single key"},
      {R"({"laptop":null,"phone":null})", "invalid value: map, expected map with a single key"},
      {R"({"tablet":1})", "invalid type: integer `1`, expected unit"},
      {R"({"laptop":{}})", "invalid type: map, expected unit"},
      {R"({"laptop":"x"})", "invalid type: string \"x\", expected unit"},
      // The name is checked before the attached value.
      {R"({"nope":1})", both_wrong},
      {"5", "invalid type: integer `5`, expected string or map"},
      {"true", "invalid type: boolean `true`, expected string or map"},
      {"[]", "invalid type: sequence, expected string or map"},
      {"null", "invalid type: null, expected string or map"},
      {"2.5", "invalid type: floating point `2.5`, expected string or map"},
  };
  contract_test::expect_reads<Category>(cases);
}

// The wording depends on the number of texts: two are joined as "`local` or `online`", while three
// or more follow "one of", separated by commas.
TEST(Enumerations, UnknownVariantListsEachEnumerationsTexts) {
  struct Case {
    std::string message;
    std::string expected;
  };
  // The parameter is generic because the result type differs per enumeration. An input that is
  // read by mistake becomes "(read)", which fails the comparison instead of asking a successful
  // result for its error.
  auto fail = [](auto read) { return read.has_value() ? std::string("(read)") : read.error(); };
  const Case cases[] = {
      {fail(contract_test::read_json<Condition>(R"("x")")),
       "unknown variant `x`, expected one of `new`, `used`, `refurbished`"},
      {fail(contract_test::read_json<contract::ListingType>(R"("x")")),
       "unknown variant `x`, expected one of `product`, `service`, `property`"},
      {fail(contract_test::read_json<contract::ListingStatus>(R"("x")")),
       "unknown variant `x`, expected one of `draft`, `active`, `reserved`, `sold`, `archived`"},
      {fail(contract_test::read_json<contract::ServiceType>(R"("x")")),
       "unknown variant `x`, expected `local` or `online`"},
      {fail(contract_test::read_json<contract::PropertyTransactionType>(R"("x")")),
       "unknown variant `x`, expected `rent` or `sale`"},
      {fail(contract_test::read_json<contract::PropertySubType>(R"("x")")),
       "unknown variant `x`, expected one of `building`, `house`, `apartment`, `land`"},
      {fail(contract_test::read_json<contract::SearchSort>(R"("x")")),
       "unknown variant `x`, expected one of `relevance`, `newest`, `price_asc`, `price_desc`, "
       "`rating_highest`, `rating_lowest`, `price_per_sqm_asc`, `price_per_sqm_desc`"},
      {fail(contract_test::read_json<contract::NegotiationStatus>(R"("x")")),
       "unknown variant `x`, expected one of `open`, `countered`, `near_close`, `reserved`, "
       "`contact_requested`, `contact_revealed`, `closed`, `cancelled`"},
      {fail(contract_test::read_json<contract::RevealStatus>(R"("x")")),
       "unknown variant `x`, expected one of `pending`, `approved`, `rejected`, `expired`"},
      {fail(contract_test::read_json<contract::HistoryEntryType>(R"("x")")),
       "unknown variant `x`, expected one of `offer`, `accept`, `reject`"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.message, c.expected);
}

// The debug form uses the enumerator's name and not its JSON text: VehiclePart gives
// "Some(VehiclePart)", where JSON has "vehicle_part".
TEST(Enumerations, DebugTextOfOptionalValues) {
  EXPECT_EQ(contract::debug_option_enum(std::optional<Category>()), "None");
  EXPECT_EQ(contract::debug_option_enum(std::optional(Category::Laptop)), "Some(Laptop)");
  EXPECT_EQ(contract::debug_option_enum(std::optional(Category::VehiclePart)), "Some(VehiclePart)");
  EXPECT_EQ(contract::debug_option_enum(std::optional<Condition>()), "None");
  EXPECT_EQ(contract::debug_option_enum(std::optional(Condition::Refurbished)),
            "Some(Refurbished)");
}

TEST(Enumerations, WritersOfCategoryAndStatuses) {
  // Starting with content shows that the writer appends: "x" has to survive in front of the quoted
  // text.
  std::string out = "x";
  contract::write_category_text(Category::VehiclePart, out);
  EXPECT_EQ(out, "x\"vehicle_part\"");
  // The same function name serves three status types and gives a JSON string value, not quoted
  // text as the category writer does.
  EXPECT_EQ(contract::status_value(contract::ListingStatus::Archived), json::Value("archived"));
  EXPECT_EQ(contract::status_value(contract::NegotiationStatus::ContactRequested),
            json::Value("contact_requested"));
  EXPECT_EQ(contract::status_value(contract::RevealStatus::Expired), json::Value("expired"));
}

}  // namespace
