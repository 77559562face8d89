/*
 * Reduces a failed read to an absent result, so callers learn that it failed but not why.
 */
#include "contract/shipping_info.hpp"

#include <utility>

namespace contract {

std::optional<ShippingInfo> shipping_info_from_json(json::Value value) {
  auto read = json::read<ShippingInfo>(std::move(value));
  if (!read) return std::nullopt;
  return std::move(*read);
}

}  // namespace contract
