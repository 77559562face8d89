/*
 * Checks find_bytes against std::string_view::find, which gives the expected position, or npos for
 * no match, on hand-picked edge cases and then on random short texts.
 */
#include "repositories/byte_search.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace repositories {
namespace {

TEST(FindBytes, AnswersAsStringViewFind) {
  // The last text and needle are built with explicit lengths, 4 and 3, because a string made from
  // the bare literal would end at its zero byte.
  const struct {
    std::string text;
    std::string needle;
  } cases[] = {
      {"", ""},
      {"abc", ""},
      {"", "a"},
      {"ab", "abc"},
      {"abc", "abc"},
      {std::string(40, 'a') + "b", "ab"},
      {std::string(15, 'x') + "needle", "needle"},  // the match crosses the first block
      {std::string(16, 'x') + "needle", "needle"},
      {std::string(17, 'x') + "neexle" + "needle", "needle"},
      {std::string("a\0b\xff", 4), std::string("\0b\xff", 3)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text + " / " + c.needle);
    EXPECT_EQ(find_bytes(c.text, c.needle), std::string_view(c.text).find(c.needle));
  }

  std::mt19937 random(5);
  // With only three letters, short needles often match or nearly match; random bytes would seldom
  // get past the first one.
  std::uniform_int_distribution<int> letter('a', 'c');
  const auto text_of = [&](std::size_t length) {
    std::string text;
    for (std::size_t i = 0; i < length; ++i) text.push_back(static_cast<char>(letter(random)));
    return text;
  };
  for (int round = 0; round < 5000; ++round) {
    const std::string text = text_of(std::uniform_int_distribution<std::size_t>(0, 70)(random));
    const std::string needle = text_of(std::uniform_int_distribution<std::size_t>(1, 6)(random));
    ASSERT_EQ(find_bytes(text, needle), std::string_view(text).find(needle))
        << text << " / " << needle;
  }
}

}  // namespace
}  // namespace repositories
