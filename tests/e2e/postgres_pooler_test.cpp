// The sidecar behind PgBouncer in session mode, the mode that keeps a server session (with its
// settings and prepared statements) for each client connection. scripts/test starts a
// PgBouncer in front of the test server when one is installed and names it in
// MARKETPLACE_TEST_POOLER_URL; without it the test is skipped.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "e2e/support/marketplace_round.hpp"

namespace e2e {
namespace {

TEST(PostgresPooler, EveryToolWorksThroughPgBouncerInSessionMode) {
  const char* url = std::getenv("MARKETPLACE_TEST_POOLER_URL");
  if (url == nullptr || *url == '\0') {
    GTEST_SKIP() << "MARKETPLACE_TEST_POOLER_URL is not set (scripts/pgbouncer start DIR URL "
                    "writes it to DIR/url)";
  }
  MarketplaceRound round(url);
  // The second round runs on sessions whose statements are already prepared.
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    const MarketplaceRound::Outcome outcome = round.run();
    EXPECT_TRUE(outcome.failed_once.empty() && outcome.failed.empty())
        << ::testing::PrintToString(outcome.failed_once)
        << ::testing::PrintToString(outcome.failed);
  }
}

}  // namespace
}  // namespace e2e
