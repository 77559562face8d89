/*
 * Turns a store's filtered candidates into one response page. Each candidate gets a sort key
 * paired with its index, entries up to and including the cursor are dropped, and the rest is
 * ordered just far enough to fill the page. Listings are reached through pointers in the keys and
 * copied only at the end, so they must stay alive and unchanged during the call.
 */
#include "repositories/listing_search.hpp"

#include <algorithm>
#include <string>
#include <vector>

namespace repositories {
namespace {

struct Ranked {
  SortKey key;
  std::size_t position;  // in the candidates; orders equal keys as a stable sort would
};

}  // namespace

contract::SearchResponse rank_and_page(std::span<const SearchCandidate> candidates,
                                       const contract::SearchRequest& request, PageSizes sizes) {
  const contract::SearchSort sort_by = request.sort_by;
  const QueryTokenCounts counted =
      request.query ? count_query_tokens(*request.query) : QueryTokenCounts{};
  const std::vector<TokenCount>& tokens = counted.counts;
  const bool by_relevance = sort_by == contract::SearchSort::Relevance && !tokens.empty();

  std::vector<Ranked> ranked;
  ranked.reserve(candidates.size());
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const SearchCandidate& candidate = candidates[i];
    std::int64_t score = 0;
    // Without query tokens, or under another sort, scores stay 0 and no relevance text is read or
    // built.
    if (by_relevance) {
      score = candidate.relevance ? candidate.relevance->score(tokens)
                                  : relevance_score(*candidate.listing, tokens);
    }
    ranked.push_back({make_sort_key(*candidate.listing, sort_by, score), i});
  }
  // The tie-break on position leaves no two entries equal, so the unstable sorts below still give
  // one repeatable order.
  const auto before = [sort_by](const Ranked& a, const Ranked& b) {
    const std::weak_ordering order = compare_sort_keys(a.key, b.key, sort_by);
    return order != 0 ? order < 0 : a.position < b.position;
  };

  // The cursor is the first candidate in search order with that id; what follows it is
  // exactly what ranks after it, so no full sort is needed to find the rest.
  if (request.cursor) {
    const Ranked* cursor = nullptr;
    for (const Ranked& entry : ranked) {
      if (entry.key.listing->listing_id == *request.cursor && (!cursor || before(entry, *cursor))) {
        cursor = &entry;
      }
    }
    // A cursor id that is not among the candidates drops nothing, and the first page is returned.
    if (cursor) {
      // Copied because erase_if moves elements inside the vector that cursor points into.
      const Ranked last_dropped = *cursor;
      std::erase_if(ranked, [&](const Ranked& entry) { return !before(last_dropped, entry); });
    }
  }

  contract::SearchResponse response;
  response.applied_sort_by = sort_by;
  const std::size_t size = page_size(request.limit, sizes);
  // With 45 entries and a page size of 20, the first 20 are sorted and the 20th's id becomes
  // next_cursor; with exactly 20 there is no next_cursor.
  if (ranked.size() > size) {
    std::partial_sort(ranked.begin(), ranked.begin() + static_cast<std::ptrdiff_t>(size),
                      ranked.end(), before);
    if (size >= 1) response.next_cursor = ranked[size - 1].key.listing->listing_id;
    ranked.resize(size);
  } else {
    std::sort(ranked.begin(), ranked.end(), before);
  }
  response.items.reserve(ranked.size());
  for (const Ranked& entry : ranked) response.items.push_back(*entry.key.listing);
  return response;
}

}  // namespace repositories
