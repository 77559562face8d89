#pragma once
// An amount of money in a currency, as listings and shipping costs carry it.

#include <string>
#include <string_view>
#include <tuple>

#include "json/record.hpp"

namespace contract {

struct Price {
  std::string currency;
  double amount = 0.0;

  friend bool operator==(const Price&, const Price&) = default;
};

}  // namespace contract

namespace json {

template <>
struct Record<contract::Price> {
  static constexpr std::string_view name = "Price";
  static constexpr auto members = std::tuple{
      required("currency", &contract::Price::currency),
      required("amount", &contract::Price::amount),
  };
};

}  // namespace json
