/*
 * Holds a listing's place as plain data, with the JSON key of each member in json::Record.
 */
#pragma once
// Where a listing is: country, city, optional coordinates and the seller's opt-out from
// geolocation.

#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "json/record.hpp"

namespace contract {

struct ListingLocation {
  std::string country_code;
  std::string country_name;
  std::string city;
  // Separate optionals: nothing here makes latitude and longitude come together or keeps them in
  // range.
  std::optional<double> latitude;
  std::optional<double> longitude;
  // Three states: absent, false and true.
  std::optional<bool> geolocation_opt_out;

  // Coordinates are compared exactly, with no tolerance.
  friend bool operator==(const ListingLocation&, const ListingLocation&) = default;
};

}  // namespace contract

namespace json {

template <>
struct Record<contract::ListingLocation> {
  static constexpr std::string_view name = "ListingLocation";
  // A new member of the struct needs an entry here too, or it stays out of the JSON.
  static constexpr auto members = std::tuple{
      required("country_code", &contract::ListingLocation::country_code),
      required("country_name", &contract::ListingLocation::country_name),
      required("city", &contract::ListingLocation::city),
      optional("latitude", &contract::ListingLocation::latitude),
      optional("longitude", &contract::ListingLocation::longitude),
      optional("geolocation_opt_out", &contract::ListingLocation::geolocation_opt_out),
  };
};

}  // namespace json
