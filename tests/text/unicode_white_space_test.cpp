#include "text/unicode_white_space.hpp"

#include <gtest/gtest.h>
#include <unicode/uchar.h>

#include <string>
#include <string_view>

namespace text {
namespace {

TEST(UnicodeWhiteSpace, TrimsEveryWhiteSpaceCharacterAndKeepsIllFormedBytes) {
  struct Case {
    std::string_view text;
    std::string_view trimmed_start;
    std::string_view trimmed;
    std::string_view first_word;
  };
  const Case cases[] = {
      {"", "", "", ""},
      {" \t\n", "", "", ""},
      {"  a b  ", "a b  ", "a b", ""},
      // NO-BREAK SPACE, IDEOGRAPHIC SPACE, LINE SEPARATOR; ZERO WIDTH SPACE is not white space.
      {"\u00a0\u3000x\u2028", "x\u2028", "x", ""},
      {"ab\u00a0cd", "ab\u00a0cd", "ab\u00a0cd", "ab"},
      {"\u200bx ", "\u200bx ", "\u200bx", "\u200bx"},
      // A stray continuation byte and a truncated sequence count as text.
      {" \x80 ", "\x80 ", "\x80", ""},
      {"x \xe3\x80", "x \xe3\x80", "x \xe3\x80", "x"},
      // Trailing ASCII white space before other characters, white or not.
      {"a\u3000 \t", "a\u3000 \t", "a", "a"},
      {"\xe3\x80 \n", "\xe3\x80 \n", "\xe3\x80", "\xe3\x80"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    EXPECT_EQ(trim_white_space_start(c.text), c.trimmed_start);
    EXPECT_EQ(trim_white_space(c.text), c.trimmed);
    EXPECT_EQ(up_to_white_space(c.text), c.first_word);
    EXPECT_EQ(is_white_space_only(c.text), c.trimmed.empty());
  }
}

// ASCII is judged without ICU; it must judge every byte as ICU does.
TEST(UnicodeWhiteSpace, AsciiAgreesWithTheUnicodeProperty) {
  for (int c = 0; c < 0x80; ++c) {
    SCOPED_TRACE(c);
    const std::string text(1, static_cast<char>(c));
    EXPECT_EQ(is_white_space_only(text), static_cast<bool>(u_isUWhiteSpace(c)));
  }
}

}  // namespace
}  // namespace text
