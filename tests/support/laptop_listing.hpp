#pragma once
// The listing that tests start from: a used laptop for USD 899.5 in New York that passes
// validation. Tests change the members they are about.

#include <string_view>

#include "contract/listing_payload.hpp"

namespace test_support {

inline contract::ListingPayload laptop_payload(std::string_view owner_id, std::string_view title) {
  contract::ListingPayload payload;
  payload.schema_version = "1.0";
  payload.owner_id = owner_id;
  payload.listing_type = contract::ListingType::Product;
  payload.category = contract::Category::Laptop;
  payload.title = title;
  payload.condition = contract::Condition::Used;
  payload.price = {.currency = "USD", .amount = 899.5};
  payload.location.country_code = "US";
  payload.location.country_name = "United States";
  payload.location.city = "New York";
  payload.description = "Lightly used, with charger";
  return payload;
}

}  // namespace test_support
