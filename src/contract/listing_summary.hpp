#pragma once
// A stored listing as the API hands it out: identifier, status, version, content and what is
// known of its seller. The listing repositories keep and return this record.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "contract/enumerations.hpp"
#include "contract/listing_payload.hpp"
#include "json/record.hpp"

namespace contract {

struct ListingSummary {
  std::string listing_id;
  ListingStatus status{};
  std::uint64_t version = 0;
  ListingPayload listing;
  std::optional<std::string> seller_name;
  std::optional<double> seller_rating;
  std::optional<bool> seller_verified;

  friend bool operator==(const ListingSummary&, const ListingSummary&) = default;
};

// Appends the compact text of the summary, the text of the listing tools' results.
void write_listing_summary(const ListingSummary& summary, std::string& out);

}  // namespace contract

namespace json {

template <>
struct Record<contract::ListingSummary> {
  using S = contract::ListingSummary;
  static constexpr std::string_view name = "ListingSummary";
  static constexpr auto members = std::tuple{
      required("listing_id", &S::listing_id),
      required("status", &S::status),
      required("version", &S::version),
      required("listing", &S::listing),
      optional("seller_name", &S::seller_name),
      optional("seller_rating", &S::seller_rating),
      optional("seller_verified", &S::seller_verified),
  };
};

// The writer of the listing tools' results is made in one place, so that every caller runs the
// copy the compiler optimised for them rather than whichever copy the linker kept.
namespace detail {
extern template void write_record<contract::ListingSummary>(const contract::ListingSummary&,
                                                            std::string&);
}  // namespace detail

}  // namespace json
