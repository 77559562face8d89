#include "repositories/shared_text.hpp"

#include <gtest/gtest.h>

#include <string>

#include "repositories/support/run_concurrently.hpp"

namespace repositories {
namespace {

TEST(SharedTextTest, CopiesAndSlicesOutliveTheTextTheyCameFrom) {
  SharedText request;
  {
    const SharedText payload(R"({"request":{"a":1},"response":2})");
    const SharedText copy = payload;
    EXPECT_EQ(copy.view(), payload.view());
    request = payload.slice(11, 7);
  }
  EXPECT_EQ(request.view(), R"({"a":1})");
  EXPECT_EQ(request.slice(1, 3).view(), R"("a")");
  EXPECT_EQ(request.slice(7, 0).view(), "");
  EXPECT_EQ(SharedText().view(), "");
  EXPECT_EQ(SharedText("").view(), "");
}

// Holders copied and dropped on many threads at once leave the text intact while one remains;
// the sanitizers see the block freed exactly once.
TEST(SharedTextConcurrentTest, HoldersOnManyThreadsShareOneBlock) {
  const std::string text(1000, 'x');
  const SharedText whole(text);
  test_support::run_concurrently(8, [&](int thread) {
    for (int n = 0; n < 1000; ++n) {
      SharedText copy = whole;
      const SharedText part = copy.slice((n * 7 + thread) % 900, 100);
      copy = SharedText();
      EXPECT_EQ(part.view(), std::string(100, 'x'));
    }
  });
  EXPECT_EQ(whole.view(), text);
}

}  // namespace
}  // namespace repositories
