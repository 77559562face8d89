#include "text/unicode_lowercase.hpp"

#include <gtest/gtest.h>

namespace {

TEST(UnicodeLowercase, AppliesTheFullDefaultMapping) {
  const struct {
    const char* text;
    const char* lowered;
  } cases[] = {
      {"Berlin-Mitte 12", "berlin-mitte 12"},
      {"\xc3\x9c"
       "BERLINGEN",
       "\xc3\xbc"
       "berlingen"},  // Ü
      // A capital sigma at the end of a word becomes the final form, elsewhere the medial.
      {"\xce\x9f\xce\x94\xce\x9f\xce\xa3 \xce\xa3\xce\x91",
       "\xce\xbf\xce\xb4\xce\xbf\xcf\x82 \xcf\x83\xce\xb1"},
      // Dotted capital I lowers to i and a combining dot above: the text grows.
      {"\xc4\xb0stanbul", "i\xcc\x87stanbul"},
      // Lower-casing is not case folding: sharp s stays.
      {"STRA\xc3\x9f"
       "E",
       "stra\xc3\x9f"
       "e"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(text::unicode_lowercase(c.text), c.lowered);
  }
}

}  // namespace
