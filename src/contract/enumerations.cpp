/*
 * Turns enumeration values into debug text and JSON. Two spellings exist side by side: the debug
 * names in the tables below and the JSON texts of EnumTraits.
 */
#include "contract/enumerations.hpp"

#include <cstddef>

#include "json/record.hpp"

namespace contract {
namespace {

// Indexed by the enumerator's value, so the order must follow Category: VehiclePart is 11 and
// picks the twelfth name.
constexpr std::array<std::string_view, 13> kCategoryDebugNames = {
    "Laptop", "Phone",  "Tablet",    "Desktop",   "Monitor",     "Accessory", "Camera",
    "Audio",  "Gaming", "Appliance", "Furniture", "VehiclePart", "Other"};
constexpr std::array<std::string_view, 3> kConditionDebugNames = {"New", "Used", "Refurbished"};

template <class E, std::size_t N>
std::string debug_option(std::optional<E> value, const std::array<std::string_view, N>& names) {
  if (!value) return "None";
  std::string text = "Some(";
  // The index is not checked, so the value must be a declared enumerator.
  text.append(names[static_cast<std::size_t>(*value)]);
  text.push_back(')');
  return text;
}

}  // namespace

std::string debug_option_enum(std::optional<Category> value) {
  return debug_option(value, kCategoryDebugNames);
}

std::string debug_option_enum(std::optional<Condition> value) {
  return debug_option(value, kConditionDebugNames);
}

void write_category_text(Category category, std::string& out) {
  json::write_compact(category, out);
}

json::Value status_value(ListingStatus status) { return json::to_value(status); }
json::Value status_value(NegotiationStatus status) { return json::to_value(status); }
json::Value status_value(RevealStatus status) { return json::to_value(status); }

}  // namespace contract
