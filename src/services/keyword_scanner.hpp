#pragma once
// Finds where each of a fixed set of keywords first occurs in a text, in one pass over the text
// whatever the number of keywords (an Aho-Corasick automaton). The questions of agent_query can
// be megabytes long and are tested against a hundred keywords; one pass keeps their cost linear
// in the question's length and the question in cache.
//
// Thread-safe: a scanner is immutable once built.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace services {

class KeywordScanner {
 public:
  // Keywords may repeat and overlap; the empty keyword is not allowed.
  explicit KeywordScanner(std::span<const std::string_view> keywords);

  // The first positions of the keywords in one text; valid while the scanner lives.
  class Hits {
   public:
    // As std::string_view::find would answer for a keyword the scanner was built with.
    std::size_t first(std::string_view keyword) const;
    bool contains(std::string_view keyword) const {
      return first(keyword) != std::string_view::npos;
    }

   private:
    friend class KeywordScanner;
    const KeywordScanner* scanner_ = nullptr;
    std::vector<std::size_t> first_;  // by keyword id
  };

  Hits scan(std::string_view text) const;

  // As scan, or none when the text holds a byte that is not lower-case ASCII (an upper-case
  // letter or a byte of 0x80 and above): a caller that reads a text in lower case learns that it
  // is already so in the same pass.
  std::optional<Hits> scan_if_lowercase_ascii(std::string_view text) const;

 private:
  using State = std::uint32_t;

  std::size_t id_of(std::string_view keyword) const;

  // Scans until the text ends or `refused` holds for a byte; false in the second case.
  template <class RefusedByte>
  bool scan_into(std::string_view text, Hits& hits, RefusedByte refused) const;

  std::vector<std::string> keywords_;                // by id, sorted
  std::vector<State> next_;                          // next_[state * 256 + byte]
  std::vector<std::vector<std::uint32_t>> matches_;  // ids of the keywords that end in a state
};

}  // namespace services
