#pragma once
// How an item reaches its buyer: pickup, shipping, its cost and the regions served.

#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "contract/price.hpp"
#include "json/record.hpp"
#include "json/value.hpp"

namespace contract {

struct ShippingInfo {
  bool local_pickup = false;
  bool shipping_available = false;
  std::optional<Price> shipping_cost;
  // An empty list is present, and distinct from an absent one.
  std::optional<std::vector<std::string>> shipping_regions;

  friend bool operator==(const ShippingInfo&, const ShippingInfo&) = default;
};

// A stored shipping info, or absent when the value does not read as one (null included).
std::optional<ShippingInfo> shipping_info_from_json(json::Value value);

}  // namespace contract

namespace json {

template <>
struct Record<contract::ShippingInfo> {
  static constexpr std::string_view name = "ShippingInfo";
  static constexpr auto members = std::tuple{
      required("local_pickup", &contract::ShippingInfo::local_pickup),
      required("shipping_available", &contract::ShippingInfo::shipping_available),
      optional("shipping_cost", &contract::ShippingInfo::shipping_cost),
      optional("shipping_regions", &contract::ShippingInfo::shipping_regions),
  };
};

}  // namespace json
