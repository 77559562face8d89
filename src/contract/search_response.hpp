#pragma once
// The answer of a listing search: one page of listings in search order, the order that was
// used, and the cursor of the next page when one follows.

#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "contract/enumerations.hpp"
#include "contract/listing_summary.hpp"
#include "json/record.hpp"

namespace contract {

struct SearchResponse {
  std::vector<ListingSummary> items;
  SearchSort applied_sort_by{};
  // The listing_id to pass as `cursor` for the next page; absent on the last page.
  std::optional<std::string> next_cursor;

  friend bool operator==(const SearchResponse&, const SearchResponse&) = default;
};

// Appends the compact text of the response, the text of the search_listings tool result:
// {"items":[...],"applied_sort_by":"relevance"} with "next_cursor" last when present.
void write_search_response(const SearchResponse& response, std::string& out);

}  // namespace contract

namespace json {

template <>
struct Record<contract::SearchResponse> {
  using R = contract::SearchResponse;
  static constexpr std::string_view name = "SearchResponse";
  static constexpr auto members = std::tuple{
      required("items", &R::items),
      required("applied_sort_by", &R::applied_sort_by),
      optional("next_cursor", &R::next_cursor),
  };
};

}  // namespace json
