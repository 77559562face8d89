/*
 * Pairs each enumeration with an EnumTraits specialization holding its name and its texts. No
 * enumerator has an explicit value, so each enumeration counts from 0 and its texts stand in that
 * same order. Adding or moving an enumerator therefore needs the same change in its texts and, for
 * Category and Condition, in the debug name tables of enumerations.cpp.
 */
#pragma once
// The closed enumerations of the marketplace API. Each value travels in JSON (and in SQL) as
// one fixed lower-case text; json::read<E>, json::to_value and json::write_compact use the
// texts described below.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "json/enumeration.hpp"
#include "json/value.hpp"

namespace contract {

enum class Category : std::uint8_t {
  Laptop,
  Phone,
  Tablet,
  Desktop,
  Monitor,
  Accessory,
  Camera,
  Audio,
  Gaming,
  Appliance,
  Furniture,
  VehiclePart,
  Other,
};

// Like Category, optional in ListingPayload, so a listing can be read without one.
enum class Condition : std::uint8_t { New, Used, Refurbished };

// Required in ListingPayload, unlike the service and property enumerations below, which are
// optional there whatever the type.
enum class ListingType : std::uint8_t { Product, Service, Property };

// Draft is 0, so a value-initialized ListingSummary starts as a draft.
enum class ListingStatus : std::uint8_t { Draft, Active, Reserved, Sold, Archived };

enum class ServiceType : std::uint8_t { Local, Online };

enum class PropertyTransactionType : std::uint8_t { Rent, Sale };

enum class PropertySubType : std::uint8_t { Building, House, Apartment, Land };

// The order of search results; a search that does not say searches by relevance, the
// value-initialized SearchSort.
enum class SearchSort : std::uint8_t {
  // Must stay first: value initialization gives 0, and that is the order used when a search names
  // none.
  Relevance,
  Newest,
  PriceAsc,
  PriceDesc,
  RatingHighest,
  RatingLowest,
  PricePerSqmAsc,
  PricePerSqmDesc,
};

// Open is 0, the status of a value-initialized NegotiationResponse. History entries also keep one
// of these as the status their move led to.
enum class NegotiationStatus : std::uint8_t {
  Open,
  Countered,
  NearClose,
  Reserved,
  // Set when a contact reveal is requested, without raising the negotiation's version.
  ContactRequested,
  ContactRevealed,
  Closed,
  // request_contact_reveal refuses this status even while the listing still has an active lease.
  Cancelled,
};

// Pending is 0, which is also the state a new reveal is created in.
enum class RevealStatus : std::uint8_t { Pending, Approved, Rejected, Expired };

// The kind of move only; the status it led to is kept beside it in resulting_status.
enum class HistoryEntryType : std::uint8_t { Offer, Accept, Reject };

// "None", or "Some(" + the value's debug name + ")", e.g. "Some(VehiclePart)"; the listing
// search text is built from these.
std::string debug_option_enum(std::optional<Category> value);
std::string debug_option_enum(std::optional<Condition> value);

// Appends the category's text between double quotes, as in compact JSON.
void write_category_text(Category category, std::string& out);

// The statuses as JSON strings, for stored responses and event payloads.
json::Value status_value(ListingStatus status);
json::Value status_value(NegotiationStatus status);
json::Value status_value(RevealStatus status);

}  // namespace contract

namespace json {

template <>
struct EnumTraits<contract::Category> {
  static constexpr std::string_view name = "Category";
  // The size is written out: one text too many does not compile, but one too few compiles and
  // leaves an empty text at the end. Index 11 is VehiclePart, "vehicle_part" here against
  // "VehiclePart" in the debug names.
  static constexpr std::array<std::string_view, 13> texts = {
      "laptop", "phone",  "tablet",    "desktop",   "monitor",      "accessory", "camera",
      "audio",  "gaming", "appliance", "furniture", "vehicle_part", "other"};
};

template <>
struct EnumTraits<contract::Condition> {
  static constexpr std::string_view name = "Condition";
  static constexpr std::array<std::string_view, 3> texts = {"new", "used", "refurbished"};
};

template <>
struct EnumTraits<contract::ListingType> {
  static constexpr std::string_view name = "ListingType";
  static constexpr std::array<std::string_view, 3> texts = {"product", "service", "property"};
};

template <>
struct EnumTraits<contract::ListingStatus> {
  static constexpr std::string_view name = "ListingStatus";
  // "reserved" is also a negotiation text, but at index 3 there and 2 here, so the numbers of the
  // two enumerations are not interchangeable.
  static constexpr std::array<std::string_view, 5> texts = {"draft", "active", "reserved", "sold",
                                                            "archived"};
};

template <>
struct EnumTraits<contract::ServiceType> {
  static constexpr std::string_view name = "ServiceType";
  static constexpr std::array<std::string_view, 2> texts = {"local", "online"};
};

template <>
struct EnumTraits<contract::PropertyTransactionType> {
  static constexpr std::string_view name = "PropertyTransactionType";
  static constexpr std::array<std::string_view, 2> texts = {"rent", "sale"};
};

template <>
struct EnumTraits<contract::PropertySubType> {
  static constexpr std::string_view name = "PropertySubType";
  static constexpr std::array<std::string_view, 4> texts = {"building", "house", "apartment",
                                                            "land"};
};

template <>
struct EnumTraits<contract::SearchSort> {
  static constexpr std::string_view name = "SearchSort";
  // Follows SearchSort: PricePerSqmAsc is 6 and its text is the seventh, "price_per_sqm_asc".
  static constexpr std::array<std::string_view, 8> texts = {
      "relevance",      "newest",        "price_asc",         "price_desc",
      "rating_highest", "rating_lowest", "price_per_sqm_asc", "price_per_sqm_desc"};
};

template <>
struct EnumTraits<contract::NegotiationStatus> {
  static constexpr std::string_view name = "NegotiationStatus";
  // ContactRequested is 4 and its text is the fifth, "contact_requested".
  static constexpr std::array<std::string_view, 8> texts = {
      "open",   "countered", "near_close", "reserved", "contact_requested", "contact_revealed",
      "closed", "cancelled"};
};

template <>
struct EnumTraits<contract::RevealStatus> {
  static constexpr std::string_view name = "RevealStatus";
  static constexpr std::array<std::string_view, 4> texts = {"pending", "approved", "rejected",
                                                            "expired"};
};

template <>
struct EnumTraits<contract::HistoryEntryType> {
  static constexpr std::string_view name = "HistoryEntryType";
  // These texts are stored in the offer_history column, so after a rename existing rows would
  // still hold the old one.
  static constexpr std::array<std::string_view, 3> texts = {"offer", "accept", "reject"};
};

}  // namespace json
