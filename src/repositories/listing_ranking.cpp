/*
 * Turns a query into lowered tokens, scores listings against them and puts the listings in order.
 * A listing's searchable text is one string that opens with the title, and the title bonus in
 * token_score rests on that layout. Sorting works on keys: make_sort_key computes the score or
 * number the chosen order needs, compare_sort_keys compares two keys and breaks ties by listing
 * id, and sort_listings moves the listings into place afterwards. Keys point at their listings, so
 * the listings must stay where they are while keys are in use.
 */
#include "repositories/listing_ranking.hpp"

#include <algorithm>
#include <cmath>
#include <deque>
#include <iterator>
#include <unordered_map>
#include <utility>

#include "json/value.hpp"
#include "json/write.hpp"
#include "repositories/memory/seeded_hash.hpp"

namespace repositories {
namespace {

// Fixed ranges rather than std::isalnum, whose answer depends on the locale and which must not be
// given a negative char. The bytes of a non-ASCII UTF-8 character fall outside all three ranges
// and so separate tokens.
bool is_ascii_alphanumeric(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

void lower_ascii(std::string& text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
}

// Joins the parts of the searchable text with single blanks and records where each sits.
struct SearchTextBuilder {
  std::string text;
  // A flag rather than a test for empty text, because an empty first part must still be followed
  // by a blank, as any other part is.
  bool first = true;

  RelevanceText::Span add(std::string_view part) {
    if (!first) text.push_back(' ');
    first = false;
    // Taken after the blank is added, so the span starts at the part itself: "Red bike" followed
    // by "None" gives begin 0, size 8 and then begin 9, size 4.
    const RelevanceText::Span span{text.size(), part.size()};
    text.append(part);
    return span;
  }
};

struct SearchTextParts {
  std::string text;
  RelevanceText::Span title;
  RelevanceText::Span country_name;
  RelevanceText::Span city;
};

SearchTextParts build_search_text(const contract::ListingSummary& listing) {
  const contract::ListingPayload& payload = listing.listing;
  SearchTextBuilder builder;
  SearchTextParts parts;
  parts.title = builder.add(payload.title);
  builder.add(contract::debug_option_enum(payload.category));
  builder.add(contract::debug_option_enum(payload.condition));
  parts.country_name = builder.add(payload.location.country_name);
  parts.city = builder.add(payload.location.city);
  builder.add(payload.description);
  if (payload.attributes && payload.attributes->is_object()) {
    for (const auto& [key, value] : payload.attributes->as_object()) {
      builder.add(key);
      builder.add(json::to_compact(value));
    }
  }
  parts.text = std::move(builder.text);
  return parts;
}

// NaN after every number whichever the direction, so the order stays a strict weak order.
std::weak_ordering compare_numbers(double a, double b, bool descending) {
  const bool a_nan = std::isnan(a);
  const bool b_nan = std::isnan(b);
  // false orders before true, so a number comes before a NaN and two NaNs are equivalent.
  // Returning before the swap below is what keeps NaN last in descending orders too.
  if (a_nan || b_nan) return a_nan <=> b_nan;
  if (descending) std::swap(a, b);
  if (a < b) return std::weak_ordering::less;
  if (b < a) return std::weak_ordering::greater;
  return std::weak_ordering::equivalent;
}

bool is_descending(contract::SearchSort sort_by) {
  using contract::SearchSort;
  return sort_by == SearchSort::PriceDesc || sort_by == SearchSort::RatingHighest ||
         sort_by == SearchSort::PricePerSqmDesc;
}

// Calls on_token with each token of the query in order, lowered, and whether it was. A token
// without capitals is passed as a view into the query; others are lowered in a buffer that is
// reused.
template <class OnToken>
void for_each_token(std::string_view query, OnToken on_token) {
  std::string lowered;
  std::size_t i = 0;
  while (i < query.size()) {
    if (!is_ascii_alphanumeric(query[i])) {
      ++i;
      continue;
    }
    std::size_t end = i;
    bool has_capitals = false;
    for (; end < query.size() && is_ascii_alphanumeric(query[end]); ++end) {
      has_capitals = has_capitals || (query[end] >= 'A' && query[end] <= 'Z');
    }
    const std::string_view token = query.substr(i, end - i);
    if (has_capitals) {
      // The next token with capitals overwrites this buffer, so on_token must copy the text if it
      // keeps it beyond the call.
      lowered.assign(token);
      lower_ascii(lowered);
      on_token(std::string_view(lowered), true);
    } else {
      on_token(token, false);
    }
    i = end;
  }
}

}  // namespace

std::vector<std::string> tokenize_query(std::string_view query) {
  std::vector<std::string> tokens;
  for_each_token(query, [&](std::string_view token, bool) { tokens.emplace_back(token); });
  return tokens;
}

// The result can be moved, but a copy's lowered tokens would still view the strings of the
// original, which would then have to outlive it.
QueryTokenCounts count_query_tokens(std::string_view query) {
  // A token is copied only when it was lowered, and then once however often it repeats; the
  // map's keys view the same texts as the counts.
  QueryTokenCounts counted;
  std::unordered_map<std::string_view, std::size_t, SeededTextHash> place_of;
  for_each_token(query, [&](std::string_view token, bool lowered) {
    const auto found = place_of.find(token);
    if (found != place_of.end()) {
      ++counted.counts[found->second].count;
      return;
    }
    // The token must be redirected to the copy before it is stored, since it still views the
    // reused buffer. For "Red red" the first token is copied as "red" with count 1, and the second
    // finds that entry and raises it to 2.
    if (lowered) token = counted.lowered.emplace_back(token);
    counted.counts.push_back({token, 1});
    place_of.emplace(token, counted.counts.size() - 1);
  });
  return counted;
}

std::string listing_search_text(const contract::ListingSummary& listing) {
  return build_search_text(listing).text;
}

RelevanceText::RelevanceText(const contract::ListingSummary& listing,
                             std::pmr::memory_resource* memory)
    : text_(memory) {
  SearchTextParts parts = build_search_text(listing);
  // Lowering replaces single bytes and keeps the length, so the spans recorded while building
  // still fit.
  lower_ascii(parts.text);
  // Assigning copies the characters into storage from `memory`; a std::string cannot hand its own
  // buffer to a string with another allocator type.
  text_ = parts.text;
  title_ = parts.title;
  country_name_ = parts.country_name;
  city_ = parts.city;
}

bool RelevanceText::contains(Span part, std::string_view token) const {
  return std::string_view(text_).substr(part.begin, part.size).find(token) !=
         std::string_view::npos;
}

std::int64_t RelevanceText::token_score(std::string_view token) const {
  const std::size_t first = std::string_view(text_).find(token);
  // The title, city and country name are parts of the text, so a token missing from the
  // text is missing from them too: most listings cost one search per token.
  if (first == std::string_view::npos) return 0;
  // For the title "Red bike" and the city "Redmond", the token "red" scores 10 + 20 + 8 = 38 if
  // the country name lacks it.
  std::int64_t score = 10;
  // The title opens the text: it holds the token exactly when the first match ends in it.
  if (first + token.size() <= title_.size) score += 20;
  if (contains(city_, token)) score += 8;
  if (contains(country_name_, token)) score += 8;
  return score;
}

std::int64_t RelevanceText::score(std::span<const std::string> tokens) const {
  std::int64_t total = 0;
  for (const std::string& token : tokens) total += token_score(token);
  return total;
}

std::int64_t RelevanceText::score(std::span<const TokenCount> tokens) const {
  std::int64_t total = 0;
  // A token that scores 30 and is counted 3 times adds 90, as three separate searches would.
  for (const TokenCount& counted : tokens) total += counted.count * token_score(counted.token);
  return total;
}

std::int64_t relevance_score(const contract::ListingSummary& listing,
                             std::span<const std::string> tokens) {
  if (tokens.empty()) return 0;
  return RelevanceText(listing).score(tokens);
}

std::int64_t relevance_score(const contract::ListingSummary& listing,
                             std::span<const TokenCount> tokens) {
  if (tokens.empty()) return 0;
  return RelevanceText(listing).score(tokens);
}

SortKey make_sort_key(const contract::ListingSummary& listing, contract::SearchSort sort_by,
                      std::int64_t score) {
  using contract::SearchSort;
  // The members an order does not use keep their defaults; Newest needs no computed value, as the
  // comparison reads the version through the pointer.
  SortKey key{.listing = &listing};
  const contract::ListingPayload& payload = listing.listing;
  switch (sort_by) {
    case SearchSort::Relevance:
      key.score = score;
      break;
    case SearchSort::Newest:
      break;
    case SearchSort::PriceAsc:
    case SearchSort::PriceDesc:
      key.number = payload.price.amount;
      break;
    case SearchSort::RatingHighest:
    case SearchSort::RatingLowest:
      // An unrated listing compares equal to one rated 0, and the listing id then decides between
      // them.
      key.number = listing.seller_rating.value_or(0.0);
      break;
    // The area is raised to at least 0.01, so a zero or negative area can neither divide by zero
    // nor flip the sign. A missing area counts as 0.01 too: an amount of 500 then gives 50000.
    case SearchSort::PricePerSqmAsc:
    case SearchSort::PricePerSqmDesc:
      // std::max keeps a NaN area, so the quotient is NaN and sorts last.
      key.number =
          payload.price.amount / (payload.area_sqm ? std::max(*payload.area_sqm, 0.01) : 0.01);
      break;
  }
  return key;
}

std::weak_ordering compare_sort_keys(const SortKey& a, const SortKey& b,
                                     contract::SearchSort sort_by) {
  using contract::SearchSort;
  std::weak_ordering order = std::weak_ordering::equivalent;
  switch (sort_by) {
    case SearchSort::Relevance:
      // The operands are swapped so that the higher score comes first. Titles break ties as
      // stored, not lowered, so "Zebra" comes before "apple".
      order = b.score <=> a.score;
      if (order == 0) order = a.listing->listing.title <=> b.listing->listing.title;
      break;
    case SearchSort::Newest:
      order = b.listing->version <=> a.listing->version;
      break;
    default:
      order = compare_numbers(a.number, b.number, is_descending(sort_by));
      break;
  }
  if (order != 0) return order;
  return a.listing->listing_id <=> b.listing->listing_id;
}

std::weak_ordering compare_listings(const contract::ListingSummary& a,
                                    const contract::ListingSummary& b, contract::SearchSort sort_by,
                                    std::span<const std::string> tokens) {
  // Under relevance each call builds and scores both listings' texts again, which is why
  // sort_listings computes its keys beforehand instead of comparing through here.
  const bool by_relevance = sort_by == contract::SearchSort::Relevance;
  return compare_sort_keys(make_sort_key(a, sort_by, by_relevance ? relevance_score(a, tokens) : 0),
                           make_sort_key(b, sort_by, by_relevance ? relevance_score(b, tokens) : 0),
                           sort_by);
}

void sort_listings(std::vector<contract::ListingSummary>& listings, contract::SearchSort sort_by,
                   std::span<const std::string> tokens) {
  if (listings.size() < 2) return;
  const bool by_relevance = sort_by == contract::SearchSort::Relevance && !tokens.empty();
  std::vector<SortKey> keys;
  keys.reserve(listings.size());
  // Each key keeps the address of its element, so the loop must bind by reference, and the vector
  // must not be resized or reordered until the last key has been used.
  for (const contract::ListingSummary& listing : listings) {
    keys.push_back(
        make_sort_key(listing, sort_by, by_relevance ? relevance_score(listing, tokens) : 0));
  }
  std::stable_sort(keys.begin(), keys.end(), [sort_by](const SortKey& a, const SortKey& b) {
    return compare_sort_keys(a, b, sort_by) < 0;
  });
  std::vector<contract::ListingSummary> sorted;
  sorted.reserve(listings.size());
  for (const SortKey& key : keys) {
    // The key's address minus the start of the vector is the listing's original index. Moving has
    // to wait until sorting is over, because the comparison reads titles, versions and ids through
    // these pointers; each listing has one key, so none is moved from twice.
    sorted.push_back(std::move(listings[static_cast<std::size_t>(key.listing - listings.data())]));
  }
  listings = std::move(sorted);
}

}  // namespace repositories
