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

}  // namespace e2e
