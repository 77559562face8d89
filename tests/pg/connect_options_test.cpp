// The options a pool connects with: the URL's, then the defaults it leaves to the program.

#include "pg/connect_options.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

// Copies the options into a map so that the tests look them up by keyword, whatever their order.
// Both calls to options() must refer to the same range. A std::map keeps the first of two entries
// with one keyword, so a later duplicate would not show.
std::map<std::string, std::string> options_of(const pg::ConnectOptions& options) {
  return {options.options().begin(), options.options().end()};
}

TEST(ConnectOptions, KeepalivesHaveDefaultsThatTheUrlOverrides) {
  struct Case {
    const char* url;
    std::map<std::string, std::string> keepalives;
  };
  // Each keyword falls back on its own: with idle=5 and count=9 in the URL, the interval stays 10.
  // The last case uses the keyword=value form, where keepalives=0 still leaves the other three
  // defaults in place.
  const std::vector<Case> cases = {
      {"postgresql://db.example/market",
       {{"keepalives", "1"},
        {"keepalives_idle", "30"},
        {"keepalives_interval", "10"},
        {"keepalives_count", "3"}}},
      {"postgresql://db.example/market?keepalives_idle=5&keepalives_count=9",
       {{"keepalives", "1"},
        {"keepalives_idle", "5"},
        {"keepalives_interval", "10"},
        {"keepalives_count", "9"}}},
      {"host=db.example keepalives=0",
       {{"keepalives", "0"},
        {"keepalives_idle", "30"},
        {"keepalives_interval", "10"},
        {"keepalives_count", "3"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    const auto parsed = pg::ConnectOptions::parse(c.url);
    ASSERT_TRUE(parsed) << parsed.error().message;
    const auto options = options_of(*parsed);
    // Only the listed keywords are compared; other options in the result are ignored.
    for (const auto& [keyword, value] : c.keepalives) {
      const auto found = options.find(keyword);
      // Stops before found is dereferenced at the end iterator.
      ASSERT_NE(found, options.end()) << keyword;
      EXPECT_EQ(found->second, value) << keyword;
    }
  }
}

TEST(ConnectOptions, DefaultSetByTheProgramNeverReplacesTheUrls) {
  auto parsed = pg::ConnectOptions::parse(
      "postgresql://db.example/market?fallback_application_name=operator-tool");
  ASSERT_TRUE(parsed) << parsed.error().message;
  // The URL already gave this keyword, so the call changes nothing; connect_timeout is absent from
  // it and takes the 7.
  parsed->set_default("fallback_application_name", "marketplace-mcp");
  parsed->set_default("connect_timeout", "7");
  const auto options = options_of(*parsed);
  EXPECT_EQ(options.at("fallback_application_name"), "operator-tool");
  EXPECT_EQ(options.at("connect_timeout"), "7");
}

}  // namespace
