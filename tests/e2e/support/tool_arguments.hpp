#pragma once
// Arguments of the tools that the end-to-end tests call again and again.

#include <string>

#include "json/value.hpp"

namespace e2e {

// create_listing for a used laptop of seller account acct-1 in New York, priced in USD.
inline json::Object laptop_arguments(const std::string& key, const std::string& title,
                                     double amount) {
  return json::Object{
      {"idempotency_key", key},
      {"listing", json::Object{{"schema_version", "1.0"},
                               {"owner_id", "acct-1"},
                               {"listing_type", "product"},
                               {"category", "laptop"},
                               {"title", title},
                               {"condition", "used"},
                               {"price", json::Object{{"currency", "USD"}, {"amount", amount}}},
                               {"location", json::Object{{"country_code", "US"},
                                                         {"country_name", "United States"},
                                                         {"city", "New York"}}},
                               {"description", "Lightly used"}}}};
}

// create_listing for a used laptop of seller account `owner` in Berlin, priced in EUR.
inline json::Object berlin_laptop_arguments(const std::string& key, const std::string& owner) {
  return json::Object{
      {"idempotency_key", key},
      {"listing", json::Object{{"schema_version", "1.0"},
                               {"owner_id", owner},
                               {"listing_type", "product"},
                               {"category", "laptop"},
                               {"title", "ThinkPad"},
                               {"condition", "used"},
                               {"price", json::Object{{"currency", "EUR"}, {"amount", 1000.0}}},
                               {"location", json::Object{{"country_code", "DE"},
                                                         {"country_name", "Germany"},
                                                         {"city", "Berlin"}}},
                               {"description", "Lightly used"}}}};
}

}  // namespace e2e
