#pragma once
// How a listing search ranks its candidates: the query's tokens, a listing's searchable text,
// the relevance score and the order of every SearchSort value.
//
// Every order ends with listing_id ascending by bytes, so distinct listings never compare
// equal. Amounts, ratings and prices per square metre compare as doubles, -0.0 equal to 0.0;
// a NaN (only a database value can be one) sorts after every number, in ascending and
// descending orders alike, and all NaNs are equal to each other.

#include <compare>
#include <cstdint>
#include <deque>
#include <memory_resource>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "contract/enumerations.hpp"
#include "contract/listing_summary.hpp"

namespace repositories {

// Splits at every character that is not an ASCII letter or digit (non-ASCII characters
// separate too), drops empty pieces and lowers ASCII letters: "Red iPhone-12, 64GB!" gives
// red, iphone, 12, 64gb. Repeats are kept, in query order.
std::vector<std::string> tokenize_query(std::string_view query);

// A distinct token of a query and how many times the query holds it.
struct TokenCount {
  std::string_view token;
  std::int64_t count = 0;

  friend bool operator==(const TokenCount&, const TokenCount&) = default;
};

// The distinct tokens of tokenize_query(query), in order of first appearance, with their
// counts. A score summed over these equals the one summed over every token, and a long query
// of few words costs one search per word, not one per repeat. The tokens view the query, which
// must outlive them, or the lowered copies held here (a deque never moves them).
struct QueryTokenCounts {
  std::vector<TokenCount> counts;
  std::deque<std::string> lowered;
};
QueryTokenCounts count_query_tokens(std::string_view query);

// Title, category and condition as "None" or "Some(Laptop)", country name, city, description
// and, when the attributes are an object, each key followed by its value as compact JSON,
// joined by single blanks.
std::string listing_search_text(const contract::ListingSummary& listing);

// A listing's searchable text with its ASCII letters lowered, and where the title, the country
// name and the city sit in it. Stored listings never change, so a store builds this once per
// listing and every search reuses it; a store passes a memory resource that keeps its texts
// side by side, since a search reads every one of them.
class RelevanceText {
 public:
  explicit RelevanceText(const contract::ListingSummary& listing,
                         std::pmr::memory_resource* memory = std::pmr::get_default_resource());
  // A copy whose text lives in `memory`.
  RelevanceText(const RelevanceText& other, std::pmr::memory_resource* memory)
      : text_(other.text_, memory),
        title_(other.title_),
        country_name_(other.country_name_),
        city_(other.city_) {}

  // Per token, repeats included: 10 if the text contains it, 20 more if the title does, 8 if
  // the city does and 8 if the country name does. Tokens are compared as given.
  std::int64_t score(std::span<const std::string> tokens) const;
  // The same score, a counted token adding its score as often as it is counted.
  std::int64_t score(std::span<const TokenCount> tokens) const;

  // Where a part sits in the text; offsets rather than views, so copies stay valid.
  struct Span {
    std::size_t begin = 0;
    std::size_t size = 0;
  };

 private:
  bool contains(Span part, std::string_view token) const;
  std::int64_t token_score(std::string_view token) const;

  std::pmr::string text_;
  Span title_;
  Span country_name_;
  Span city_;
};

// 0 without tokens; otherwise RelevanceText(listing).score(tokens).
std::int64_t relevance_score(const contract::ListingSummary& listing,
                             std::span<const std::string> tokens);
std::int64_t relevance_score(const contract::ListingSummary& listing,
                             std::span<const TokenCount> tokens);

// What one order compares of a candidate, computed once per candidate. `listing` must outlive
// the key.
struct SortKey {
  const contract::ListingSummary* listing = nullptr;
  std::int64_t score = 0;  // relevance, used by SearchSort::Relevance only
  double number = 0.0;     // amount, rating (0 when absent) or price per square metre
};

// `score` is the listing's relevance score; other orders ignore it.
SortKey make_sort_key(const contract::ListingSummary& listing, contract::SearchSort sort_by,
                      std::int64_t score);

// less puts `a` first.
std::weak_ordering compare_sort_keys(const SortKey& a, const SortKey& b,
                                     contract::SearchSort sort_by);

// The order of search results; `tokens` matter to relevance only.
std::weak_ordering compare_listings(const contract::ListingSummary& a,
                                    const contract::ListingSummary& b, contract::SearchSort sort_by,
                                    std::span<const std::string> tokens);

// Stable sort by compare_listings, each listing's key computed once.
void sort_listings(std::vector<contract::ListingSummary>& listings, contract::SearchSort sort_by,
                   std::span<const std::string> tokens);

}  // namespace repositories
