/*
 * Builds a byte-driven automaton from the keywords and runs texts through it with one table
 * look-up per byte. The constructor sorts the keywords, grows a trie from them and then fills in
 * the missing edges, so that a scan never steps back in the text. A keyword's id is its index in
 * the sorted list; the match lists, the recorded positions and the look-up by name all rely on
 * that.
 */
#include "services/keyword_scanner.hpp"

#include <algorithm>
#include <cassert>
#include <deque>

namespace services {
namespace {

constexpr std::size_t kAlphabet = 256;

}  // namespace

KeywordScanner::KeywordScanner(std::span<const std::string_view> keywords)
    : keywords_(keywords.begin(), keywords.end()) {
  std::sort(keywords_.begin(), keywords_.end());
  keywords_.erase(std::unique(keywords_.begin(), keywords_.end()), keywords_.end());

  // The trie; 0 is the root and means "no edge" while it is built, as no edge leads back to it.
  next_.assign(kAlphabet, 0);
  // One match list per state, so the size of matches_ is also the number the next new state gets.
  matches_.emplace_back();
  for (std::uint32_t id = 0; id < keywords_.size(); ++id) {
    assert(!keywords_[id].empty());
    State state = 0;
    for (const char c : keywords_[id]) {
      // The cast keeps bytes of 0x80 and above from becoming negative where char is signed. An
      // index is kept, not a reference, because the resize below may move the table.
      const std::size_t edge = state * kAlphabet + static_cast<unsigned char>(c);
      if (next_[edge] == 0) {
        next_[edge] = static_cast<State>(matches_.size());
        matches_.emplace_back();
        next_.resize(next_.size() + kAlphabet, 0);
      }
      state = next_[edge];
    }
    matches_[state].push_back(id);
  }

  // Breadth first, complete every state's edges with those of its longest proper suffix in the
  // trie, and let a state report the keywords its suffix reports.
  std::vector<State> suffix(matches_.size(), 0);
  std::deque<State> queue;
  for (std::size_t byte = 0; byte < kAlphabet; ++byte) {
    if (const State child = next_[byte]; child != 0) queue.push_back(child);
  }
  while (!queue.empty()) {
    const State state = queue.front();
    queue.pop_front();
    // The suffix is shorter than the state's own text, so breadth-first order has already
    // completed its list and its edges. With "he" and "she", the state of "she" has the suffix
    // "he" and so reports both.
    const std::vector<std::uint32_t>& inherited = matches_[suffix[state]];
    matches_[state].insert(matches_[state].end(), inherited.begin(), inherited.end());
    for (std::size_t byte = 0; byte < kAlphabet; ++byte) {
      State& edge = next_[state * kAlphabet + byte];
      const State fallback = next_[suffix[state] * kAlphabet + byte];
      if (edge == 0) {
        edge = fallback;
      } else {
        suffix[edge] = fallback;
        queue.push_back(edge);
      }
    }
  }
}

template <class RefusedByte>
bool KeywordScanner::scan_into(std::string_view text, Hits& hits, RefusedByte refused) const {
  hits.scanner_ = this;
  hits.first_.assign(keywords_.size(), std::string_view::npos);
  std::size_t missing = keywords_.size();
  State state = 0;
  std::size_t i = 0;
  bool any_refused = false;
  // The loop ends early once every keyword has a position, or after the first refused byte.
  for (; i < text.size() && missing > 0 && !any_refused; ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    any_refused |= refused(byte);
    state = next_[state * kAlphabet + byte];
    for (const std::uint32_t id : matches_[state]) {
      if (hits.first_[id] != std::string_view::npos) continue;
      // Here i is the index of the keyword's last byte: in "she", "he" ends at i = 2 and starts at
      // 2 + 1 - 2 = 1.
      hits.first_[id] = i + 1 - keywords_[id].size();
      --missing;
    }
  }
  // Every keyword was found: the rest of the text is only checked.
  return !any_refused &&
         std::none_of(text.begin() + static_cast<std::ptrdiff_t>(i), text.end(),
                      [&](char c) { return refused(static_cast<unsigned char>(c)); });
}

KeywordScanner::Hits KeywordScanner::scan(std::string_view text) const {
  Hits hits;
  // No byte is refused, so the result is always true and can be dropped.
  scan_into(text, hits, [](unsigned char) { return false; });
  return hits;
}

std::optional<KeywordScanner::Hits> KeywordScanner::scan_if_lowercase_ascii(
    std::string_view text) const {
  Hits hits;
  if (!scan_into(text, hits, [](unsigned char c) { return c >= 0x80 || (c >= 'A' && c <= 'Z'); })) {
    return std::nullopt;
  }
  return hits;
}

// A binary search, which depends on the constructor's sorting.
std::size_t KeywordScanner::id_of(std::string_view keyword) const {
  const auto found = std::lower_bound(keywords_.begin(), keywords_.end(), keyword);
  assert(found != keywords_.end() && *found == keyword);
  return static_cast<std::size_t>(found - keywords_.begin());
}

std::size_t KeywordScanner::Hits::first(std::string_view keyword) const {
  return first_[scanner_->id_of(keyword)];
}

}  // namespace services
