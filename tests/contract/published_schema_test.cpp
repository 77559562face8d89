// The input schemas of the contract requests, compared byte for byte with the published
// documents, and the generator rules that the documents do not show on their own.

#include "contract/schema/published_schema.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

#include "contract/requests.hpp"
#include "contract/search_request.hpp"
#include "json/write.hpp"
#include "support/draft07_structure.hpp"

namespace {

using contract::schema::published_schema;

// Turns the schema for T into compact text, so the tests below compare one exact string. Member
// order, number spelling and the lack of whitespace all count, and a change in any of them fails
// the test.
template <class T>
std::string published_text() {
  return json::to_compact(*published_schema<T>());
}

// The published definitions, one per named type, as the documents carry them.
constexpr std::string_view kCategory =
    R"("Category":{"enum":["laptop","phone","tablet","desktop","monitor","accessory","camera",)"
    R"("audio","gaming","appliance","furniture","vehicle_part","other"],"type":"string"})";
// Object keys are sorted ("enum" before "type"), but the values inside "enum" are not: "used"
// stands before "refurbished". Sorting the values would change the published text.
constexpr std::string_view kCondition =
    R"("Condition":{"enum":["new","used","refurbished"],"type":"string"})";
// Used by the search schema only; the schema for creating a listing does not refer to a status.
constexpr std::string_view kListingStatus =
    R"("ListingStatus":{"enum":["draft","active","reserved","sold","archived"],"type":"string"})";
constexpr std::string_view kListingType =
    R"("ListingType":{"enum":["product","service","property"],"type":"string"})";
constexpr std::string_view kPropertySubType =
    R"("PropertySubType":{"enum":["building","house","apartment","land"],"type":"string"})";
constexpr std::string_view kPropertyTransactionType =
    R"("PropertyTransactionType":{"enum":["rent","sale"],"type":"string"})";
constexpr std::string_view kSearchSort =
    R"("SearchSort":{"enum":["relevance","newest","price_asc","price_desc","rating_highest",)"
    R"("rating_lowest","price_per_sqm_asc","price_per_sqm_desc"],"type":"string"})";
constexpr std::string_view kServiceType =
    R"("ServiceType":{"enum":["local","online"],"type":"string"})";
// The "required" list is sorted by name like the keys, so "amount" comes before "currency",
// although a price read from an array takes the currency first, as in ["EUR",1].
constexpr std::string_view kPrice =
    R"("Price":{"properties":{"amount":{"format":"double","type":"number"},)"
    R"("currency":{"type":"string"}},"required":["amount","currency"],"type":"object"})";
// The three nullable members are missing from "required"; the other three are plain strings that
// have to be present.
constexpr std::string_view kListingLocation =
    R"("ListingLocation":{"properties":{"city":{"type":"string"},)"
    R"("country_code":{"type":"string"},"country_name":{"type":"string"},)"
    R"("geolocation_opt_out":{"nullable":true,"type":"boolean"},)"
    R"("latitude":{"format":"double","nullable":true,"type":"number"},)"
    R"("longitude":{"format":"double","nullable":true,"type":"number"}},)"
    R"("required":["city","country_code","country_name"],"type":"object"})";
// An optional member of a named type keeps its "$ref" and gets "nullable" beside it, as
// shipping_cost does. An optional member of a plain type puts "nullable" next to its "type".
constexpr std::string_view kShippingInfo =
    R"("ShippingInfo":{"properties":{"local_pickup":{"type":"boolean"},)"
    R"("shipping_available":{"type":"boolean"},)"
    R"("shipping_cost":{"$ref":"#/definitions/Price","nullable":true},)"
    R"("shipping_regions":{"items":{"type":"string"},"nullable":true,"type":"array"}},)"
    R"("required":["local_pickup","shipping_available"],"type":"object"})";
// All three members are optional, and then the "required" key is left out altogether rather than
// written as an empty array.
constexpr std::string_view kSearchPriceFilter =
    R"("SearchPriceFilter":{"properties":{"currency":{"nullable":true,"type":"string"},)"
    R"("max_amount":{"format":"double","nullable":true,"type":"number"},)"
    R"("min_amount":{"format":"double","nullable":true,"type":"number"}},"type":"object"})";
constexpr std::string_view kSearchLocationFilter =
    R"("SearchLocationFilter":{"properties":{"city":{"nullable":true,"type":"string"},)"
    R"("country_code":{"nullable":true,"type":"string"}},"type":"object"})";
// Several members follow rules of their own. attributes has no "type", so the schema lets it hold
// any JSON value. picture_urls is neither nullable nor required: it may be left out, but null does
// not match its type. quantity alone carries a default, and as an unsigned number it gets
// "minimum":0.0, which the int32 members such as bedrooms do not have. The minimum is spelled as a
// floating point number, so 0 in its place would fail the comparison.
constexpr std::string_view kListingPayload =
    R"("ListingPayload":{"properties":{)"
    R"("area_sqm":{"format":"double","nullable":true,"type":"number"},)"
    R"("attributes":{"nullable":true},)"
    R"("bathrooms":{"format":"int32","nullable":true,"type":"integer"},)"
    R"("bedrooms":{"format":"int32","nullable":true,"type":"integer"},)"
    R"("category":{"$ref":"#/definitions/Category","nullable":true},)"
    R"("condition":{"$ref":"#/definitions/Condition","nullable":true},)"
    R"("condition_details":{"nullable":true,"type":"string"},)"
    R"("description":{"type":"string"},)"
    R"("hourly_rate":{"format":"double","nullable":true,"type":"number"},)"
    R"("listing_type":{"$ref":"#/definitions/ListingType"},)"
    R"("location":{"$ref":"#/definitions/ListingLocation"},)"
    R"("lot_size_sqm":{"format":"double","nullable":true,"type":"number"},)"
    R"("owner_id":{"type":"string"},)"
    R"("picture_urls":{"items":{"type":"string"},"type":"array"},)"
    R"("price":{"$ref":"#/definitions/Price"},)"
    R"("project_rate":{"format":"double","nullable":true,"type":"number"},)"
    R"("property_sub_type":{"$ref":"#/definitions/PropertySubType","nullable":true},)"
    R"("property_transaction_type":{"$ref":"#/definitions/PropertyTransactionType",)"
    R"("nullable":true},)"
    R"("qualifications":{"items":{"type":"string"},"nullable":true,"type":"array"},)"
    R"("quantity":{"default":null,"format":"uint32","minimum":0.0,"nullable":true,)"
    R"("type":"integer"},)"
    R"("schema_version":{"type":"string"},)"
    R"("seller_notes":{"nullable":true,"type":"string"},)"
    R"("service_radius_km":{"format":"int32","nullable":true,"type":"integer"},)"
    R"("service_type":{"$ref":"#/definitions/ServiceType","nullable":true},)"
    R"("shipping_info":{"$ref":"#/definitions/ShippingInfo","nullable":true},)"
    R"("sku":{"nullable":true,"type":"string"},)"
    R"("title":{"type":"string"},)"
    R"("year_built":{"format":"int32","nullable":true,"type":"integer"},)"
    R"("zoning":{"nullable":true,"type":"string"}},)"
    R"("required":["description","listing_type","location","owner_id","price",)"
    R"("schema_version","title"],"type":"object"})";

// Opens the root object and ends in a comma, so the part that follows has to begin with a key. It
// comes first because the keys are sorted and "$" has a lower character code than the letters.
constexpr std::string_view kSchema = R"({"$schema":"http://json-schema.org/draft-07/schema#",)";

// Puts the parts together in the given order and adds nothing between them, which is why the
// callers pass the commas as parts of their own: {kCategory, ",", kCondition} gives two
// definitions with one comma between them.
std::string join(std::initializer_list<std::string_view> parts) {
  std::string text;
  for (std::string_view part : parts) text.append(part);
  return text;
}

// With string members alone there is no "definitions" key at all, not an empty one. The optional
// conversation_id shows up twice: as "nullable" on the member and by its absence from "required".
// Only the root carries a "title"; the definitions used by other documents have none.
TEST(PublishedSchema, AgentQueryRequestHasNoDefinitionsAndAnOptionalQueryContext) {
  EXPECT_EQ(published_text<contract::AgentQueryRequest>(),
            join({kSchema, R"("properties":{"conversation_id":{"nullable":true,"type":"string"},)"
                           R"("query":{"type":"string"}},"required":["query"],)"
                           R"("title":"AgentQueryRequest","type":"object"})"}));
}

// The keys are sorted, so buyer_agent_id leads here, while the same request read from an array
// starts with listing_id. No member is nullable.
TEST(PublishedSchema, OpenNegotiationRequestRequiresAllFiveMembers) {
  EXPECT_EQ(published_text<contract::OpenNegotiationRequest>(),
            join({kSchema, R"("properties":{"buyer_agent_id":{"type":"string"},)"
                           R"("idempotency_key":{"type":"string"},"listing_id":{"type":"string"},)"
                           R"("offer_amount":{"format":"double","type":"number"},)"
                           R"("offer_currency":{"type":"string"}},)"
                           R"("required":["buyer_agent_id","idempotency_key","listing_id",)"
                           R"("offer_amount","offer_currency"],)"
                           R"("title":"OpenNegotiationRequest","type":"object"})"}));
}

// Price is referred to by the payload's price and by the shipping cost, and stands once.
TEST(PublishedSchema, CreateListingRequestBringsTheTenDefinitionsOfTheListing) {
  // The request itself names only ListingPayload; the other nine definitions are reached through
  // it, and Price also through ShippingInfo. All of them are lifted into the one "definitions"
  // object at the root and sorted by name, so a new type has to be inserted at its sorted place in
  // this list, not at the end.
  EXPECT_EQ(published_text<contract::CreateListingRequest>(),
            join({kSchema,
                  R"("definitions":{)",
                  kCategory,
                  ",",
                  kCondition,
                  ",",
                  kListingLocation,
                  ",",
                  kListingPayload,
                  ",",
                  kListingType,
                  ",",
                  kPrice,
                  ",",
                  kPropertySubType,
                  ",",
                  kPropertyTransactionType,
                  ",",
                  kServiceType,
                  ",",
                  kShippingInfo,
                  "},",
                  R"("properties":{"idempotency_key":{"type":"string"},)"
                  R"("listing":{"$ref":"#/definitions/ListingPayload"}},)"
                  R"("required":["idempotency_key","listing"],)"
                  R"("title":"CreateListingRequest","type":"object"})"}));
}

// No member is required, so there is no "required" key; sort_by alone carries a default.
TEST(PublishedSchema, SearchRequestHasNoRequiredMembersAndTheDefaultOrder) {
  // The filters bring their own types, SearchPriceFilter and SearchLocationFilter, so Price and
  // ListingLocation do not appear. sort_by has a default but no "nullable": it may be left out,
  // yet null is not a valid value, which matches what the reader accepts. limit is an optional
  // unsigned number like the listing's quantity, but without "default":null, so the two must not
  // be written by one shared rule.
  EXPECT_EQ(published_text<contract::SearchRequest>(),
            join({kSchema,
                  R"("definitions":{)",
                  kCategory,
                  ",",
                  kCondition,
                  ",",
                  kListingStatus,
                  ",",
                  kListingType,
                  ",",
                  kPropertySubType,
                  ",",
                  kPropertyTransactionType,
                  ",",
                  kSearchLocationFilter,
                  ",",
                  kSearchPriceFilter,
                  ",",
                  kSearchSort,
                  ",",
                  kServiceType,
                  "},",
                  R"("properties":{)"
                  R"("category":{"$ref":"#/definitions/Category","nullable":true},)"
                  R"("condition":{"$ref":"#/definitions/Condition","nullable":true},)"
                  R"("cursor":{"nullable":true,"type":"string"},)"
                  R"("is_near_me":{"nullable":true,"type":"boolean"},)"
                  R"("is_verified_seller_only":{"nullable":true,"type":"boolean"},)"
                  R"("limit":{"format":"uint32","minimum":0.0,"nullable":true,"type":"integer"},)"
                  R"("listing_type":{"$ref":"#/definitions/ListingType","nullable":true},)"
                  R"("location":{"$ref":"#/definitions/SearchLocationFilter","nullable":true},)"
                  R"("max_area_sqm":{"format":"double","nullable":true,"type":"number"},)"
                  R"("min_area_sqm":{"format":"double","nullable":true,"type":"number"},)"
                  R"("min_bathrooms":{"format":"int32","nullable":true,"type":"integer"},)"
                  R"("min_bedrooms":{"format":"int32","nullable":true,"type":"integer"},)"
                  R"("min_seller_rating":{"format":"double","nullable":true,"type":"number"},)"
                  R"("owner_id":{"nullable":true,"type":"string"},)"
                  R"("price":{"$ref":"#/definitions/SearchPriceFilter","nullable":true},)"
                  R"("property_sub_type":{"$ref":"#/definitions/PropertySubType","nullable":true},)"
                  R"("property_transaction_type":{"$ref":"#/definitions/PropertyTransactionType",)"
                  R"("nullable":true},)"
                  R"("query":{"nullable":true,"type":"string"},)"
                  R"("radius_km":{"format":"double","nullable":true,"type":"number"},)"
                  R"("service_type":{"$ref":"#/definitions/ServiceType","nullable":true},)"
                  R"("sort_by":{"$ref":"#/definitions/SearchSort","default":"relevance"},)"
                  R"("status":{"$ref":"#/definitions/ListingStatus","nullable":true},)"
                  R"("user_latitude":{"format":"double","nullable":true,"type":"number"},)"
                  R"("user_longitude":{"format":"double","nullable":true,"type":"number"}},)"
                  R"("title":"SearchRequest","type":"object"})"}));
}

TEST(PublishedSchema, EveryContractInputIsAStructurallyValidDraft07Document) {
  // The pairs hold shared pointers, so the four documents stay alive for the whole loop.
  const std::pair<std::string_view, std::shared_ptr<const json::Value>> documents[] = {
      {"CreateListingRequest", published_schema<contract::CreateListingRequest>()},
      {"SearchRequest", published_schema<contract::SearchRequest>()},
      {"AgentQueryRequest", published_schema<contract::AgentQueryRequest>()},
      {"OpenNegotiationRequest", published_schema<contract::OpenNegotiationRequest>()},
  };
  for (const auto& [name, document] : documents) {
    // One expectation serves all four documents, so the trace is what tells which of them failed.
    SCOPED_TRACE(name);
    // Comparing with an empty list, instead of asking whether the list is empty, makes a failure
    // print the problems that were found.
    EXPECT_EQ(schema_test::Draft07Structure::problems(*document), std::vector<std::string>{});
  }
}

// The check above is only worth something if it finds faults.
TEST(PublishedSchema, StructureCheckFindsADanglingReferenceAndAForeignKeyword) {
  // The outer part is well formed, so just the two planted faults can be reported: a reference
  // into a document that has no "definitions", and "allOf", which is a draft-07 keyword but not
  // one that the generator's schemas use.
  const json::Value broken = json::Object{
      {"$schema", "http://json-schema.org/draft-07/schema#"},
      {"title", "Broken"},
      {"type", "object"},
      {"properties", json::Object{{"a", json::Object{{"$ref", "#/definitions/Missing"}}},
                                  {"b", json::Object{{"allOf", json::Array{}}}}}},
  };
  // The vectors are compared element by element, so the order of the problems counts too. Each
  // message starts with the path to the keyword at fault, not to the schema around it.
  EXPECT_EQ(schema_test::Draft07Structure::problems(broken),
            (std::vector<std::string>{"/properties/a/$ref: names no definition",
                                      "/properties/b/allOf: keyword not used by our schemas"}));
}

// Compares addresses for sharing and contents for equality. Two calls on one thread give the same
// object; a second thread gets an object of its own with equal contents.
TEST(PublishedSchema, IsBuiltOncePerThreadAndSharedThere) {
  // Holding this pointer to the end keeps the first document alive, so its address cannot be
  // reused by a later one and the comparisons of addresses stay meaningful.
  const auto first = published_schema<contract::AgentQueryRequest>();
  EXPECT_EQ(published_schema<contract::AgentQueryRequest>().get(), first.get());

  std::shared_ptr<const json::Value> other_thread;
  // The thread is joined in the same statement, so its write to the captured variable is finished
  // before this thread reads it. The shared pointer then keeps the document alive after the thread
  // that asked for it has ended.
  std::thread([&] { other_thread = published_schema<contract::AgentQueryRequest>(); }).join();
  // Stops the test here on null, because the pointer is dereferenced below.
  ASSERT_NE(other_thread, nullptr);
  EXPECT_NE(other_thread.get(), first.get());
  EXPECT_EQ(*other_thread, *first);
}

}  // namespace

// Two named types that share a short name must not overwrite each other's definition.
namespace first_module {
// The member differs from that of the other Thing in both name and type, so the expected text
// shows which of the two a definition was built from.
struct Thing {
  std::string label;
};
}  // namespace first_module
namespace second_module {
struct Thing {
  double weight = 0.0;
};
}  // namespace second_module
// The first type comes back after the second. This checks that a type already seen finds its
// earlier definition again and does not get a third number.
struct TwoThings {
  first_module::Thing a;
  second_module::Thing b;
  first_module::Thing c;
};

// A specialization of json::Record must be declared in a namespace that encloses json. The unnamed
// namespace does not, so it is closed before this point and opened again for the test.
template <>
struct json::Record<first_module::Thing> {
  static constexpr std::string_view name = "Thing";
  static constexpr auto members = std::tuple{required("label", &first_module::Thing::label)};
};
template <>
struct json::Record<second_module::Thing> {
  // The same text as for the other Thing, which is what causes the clash under test.
  static constexpr std::string_view name = "Thing";
  static constexpr auto members = std::tuple{required("weight", &second_module::Thing::weight)};
};
// Lists the members as a, b, c, so first_module::Thing is the first of the two types to claim the
// name.
template <>
struct json::Record<TwoThings> {
  static constexpr std::string_view name = "TwoThings";
  static constexpr auto members = std::tuple{
      required("a", &TwoThings::a), required("b", &TwoThings::b), required("c", &TwoThings::c)};
};

namespace {

TEST(PublishedSchema, TypesSharingAShortNameGetNumberedDefinitions) {
  // Builds the document directly as a value, without the shared copy that published_schema hands
  // out.
  const json::Value document = contract::schema::build_published_document<TwoThings>();
  // The type met first keeps the bare name and the second one gets a 2 appended. Had the name
  // alone been the key, one entry would have replaced the other and either "label" or "weight"
  // would be gone.
  EXPECT_EQ(json::to_compact(*document.find("definitions")),
            R"({"Thing":{"properties":{"label":{"type":"string"}},"required":["label"],)"
            R"("type":"object"},"Thing2":{"properties":{"weight":{"format":"double",)"
            R"("type":"number"}},"required":["weight"],"type":"object"}})");
  // a and c have the same type and so the same reference, while b points to the numbered
  // definition. This ties the numbering to the type, not to how often the name was used.
  EXPECT_EQ(json::to_compact(*document.find("properties")),
            R"({"a":{"$ref":"#/definitions/Thing"},"b":{"$ref":"#/definitions/Thing2"},)"
            R"("c":{"$ref":"#/definitions/Thing"}})");
}

}  // namespace
