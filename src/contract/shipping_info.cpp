#include "contract/shipping_info.hpp"

#include <utility>

namespace contract {

std::expected<ShippingInfo, std::string> shipping_info_from_json(json::Value value) {
  return json::read<ShippingInfo>(std::move(value));
}

}  // namespace contract
