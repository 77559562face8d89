#include "services/keyword_scanner.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>
#include <vector>

namespace services {
namespace {

// Keywords that are suffixes, prefixes and repeats of one another, and bytes above 0x7f: the
// scanner must answer for each exactly what std::string_view::find answers.
TEST(KeywordScanner, FindsEveryKeywordWhereFindDoes) {
  const std::vector<std::string_view> keywords = {
      "he", "she", "his", "hers", "new", "new york", "york", "e", "\u00e9t\u00e9", "t\u00e9", "he"};
  const KeywordScanner scanner(keywords);
  const std::string_view texts[] = {
      "",
      "ushers",
      "this is his new york flat",
      "new yor",
      "new yorknew york",
      "hhhhhhhhhhhheeeeeee",
      "l'\u00e9t\u00e9 \u00e0 paris",
      "no match at all",
  };
  for (const std::string_view text : texts) {
    SCOPED_TRACE(text);
    const KeywordScanner::Hits hits = scanner.scan(text);
    for (const std::string_view keyword : keywords) {
      SCOPED_TRACE(keyword);
      EXPECT_EQ(hits.first(keyword), text.find(keyword));
      EXPECT_EQ(hits.contains(keyword), text.find(keyword) != std::string_view::npos);
    }
  }
}

// A text in lower-case ASCII is scanned as by scan; any other byte refuses the text, also one
// met after every keyword was found.
TEST(KeywordScanner, ScansOnlyLowercaseAscii) {
  const std::vector<std::string_view> keywords = {"he", "she", "new york"};
  const KeywordScanner scanner(keywords);
  const std::string_view lowercase[] = {"", "ushers", "she is in new york, he said"};
  for (const std::string_view text : lowercase) {
    SCOPED_TRACE(text);
    const std::optional<KeywordScanner::Hits> hits = scanner.scan_if_lowercase_ascii(text);
    ASSERT_TRUE(hits);
    for (const std::string_view keyword : keywords) {
      EXPECT_EQ(hits->first(keyword), text.find(keyword));
    }
  }
  const std::string_view refused[] = {"She", "ushers in New York", "she is in new york, he saiD",
                                      "she new york \u00e9", "\x80"};
  for (const std::string_view text : refused) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(scanner.scan_if_lowercase_ascii(text));
  }
}

}  // namespace
}  // namespace services
