#pragma once
// A contact reveal as the tools return it: a buyer's request, within a negotiation, to learn
// how to reach the seller, with its state and times.

#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "contract/enumerations.hpp"
#include "json/record.hpp"

namespace contract {

struct ContactRevealResponse {
  std::string reveal_id;
  std::string negotiation_id;
  RevealStatus reveal_status{};
  std::optional<std::string> revealed_phone_reference;
  std::optional<std::string> expires_at;
  std::optional<std::string> approved_at;
  std::string updated_at;

  friend bool operator==(const ContactRevealResponse&, const ContactRevealResponse&) = default;
};

}  // namespace contract

namespace json {

template <>
struct Record<contract::ContactRevealResponse> {
  using C = contract::ContactRevealResponse;
  static constexpr std::string_view name = "ContactRevealResponse";
  static constexpr auto members = std::tuple{
      required("reveal_id", &C::reveal_id),
      required("negotiation_id", &C::negotiation_id),
      required("reveal_status", &C::reveal_status),
      optional("revealed_phone_reference", &C::revealed_phone_reference),
      optional("expires_at", &C::expires_at),
      optional("approved_at", &C::approved_at),
      required("updated_at", &C::updated_at),
  };
};

}  // namespace json
