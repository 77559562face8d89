// Many calls at once on one negotiation or one listing, through the operations: nothing is lost,
// and where only one call can win, exactly one does.

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "app/support/marketplace_fixture.hpp"
#include "json/record.hpp"
#include "repositories/support/run_concurrently.hpp"

namespace {

using app::test_support::buyer_agent;
using app::test_support::error_text;
using app::test_support::Marketplace;
using app::test_support::seller;
using contract::NegotiationStatus;
using repositories::test_support::run_concurrently;

// Even, so that the tests that split the calls by i % 2 give 8 to each side.
constexpr int kCalls = 16;

// Counts the outcomes of concurrent calls by their error text ("success" for a success).
class Outcomes {
 public:
  // Called from many threads at once, so the map changes only under the mutex. Results of any
  // operation fit, since only their text is kept.
  template <class T>
  void add(const services::AppResult<T>& result) {
    std::scoped_lock lock(mutex_);
    ++counts_[error_text(result)];
  }
  // Returns a copy made under the lock, which the caller can then compare or index without holding
  // it.
  std::map<std::string, int> counts() const {
    std::scoped_lock lock(mutex_);
    return counts_;
  }

 private:
  // Mutable so that the const counts() can lock it.
  mutable std::mutex mutex_;
  std::map<std::string, int> counts_;
};

TEST(ConcurrentNegotiation, OffersFromBothSidesAreAllKept) {
  Marketplace market;
  const std::string listing_id = market.add_listing();
  const auto opened = market.open(buyer_agent(), listing_id, 500.0, "open-1");
  ASSERT_TRUE(opened);

  std::mutex mutex;
  std::set<std::uint64_t> versions;
  Outcomes outcomes;
  run_concurrently(kCalls, [&](int i) {
    const services::Claims claims = i % 2 == 0 ? buyer_agent() : seller();
    // The amounts run from 600 to 615, all different, so that each offer can be looked for in the
    // history afterwards.
    const auto offered =
        market.offer(claims, opened->negotiation_id, 600.0 + i, "offer-" + std::to_string(i));
    outcomes.add(offered);
    if (offered) {
      // The set is shared by the calling threads and needs its own lock; the one inside Outcomes
      // covers only the counts.
      std::scoped_lock lock(mutex);
      versions.insert(offered->version);
    }
  });

  EXPECT_EQ(outcomes.counts(), (std::map<std::string, int>{{"success", kCalls}}));
  EXPECT_EQ(versions.size(), static_cast<std::size_t>(kCalls)) << "each offer has its own version";
  const auto stored = market.stored(opened->negotiation_id);
  // Opening stores version 1 and each offer adds one, so 16 offers end at 17. A lost update would
  // leave a lower number. The history grows the same way, with the opening offer as its first
  // entry.
  EXPECT_EQ(stored.version, static_cast<std::uint64_t>(kCalls + 1));
  ASSERT_EQ(stored.offer_history.size(), static_cast<std::size_t>(kCalls + 1));
  // Which thread's offer lands first is not fixed, so the entry ids are checked by position but
  // the amounts only as a set.
  std::set<double> amounts;
  for (std::size_t i = 0; i < stored.offer_history.size(); ++i) {
    EXPECT_EQ(stored.offer_history[i].entry_id, "neg_lst_000001-offer-" + std::to_string(i + 1));
    amounts.insert(stored.offer_history[i].offer_amount);
  }
  for (int i = 0; i < kCalls; ++i) EXPECT_TRUE(amounts.contains(600.0 + i)) << i;
  // One event for the opening and one for each offer, in the audit log and in the outbox alike.
  EXPECT_EQ(market.audit_events().size(), static_cast<std::size_t>(kCalls + 1));
  EXPECT_EQ(market.outbox_events().size(), static_cast<std::size_t>(kCalls + 1));
}

TEST(ConcurrentNegotiation, AcceptsUnderDifferentKeysHaveOneWinner) {
  Marketplace market;
  const std::string listing_id = market.add_listing();
  const auto opened = market.open(buyer_agent(), listing_id, 500.0, "open-1");
  ASSERT_TRUE(opened);

  Outcomes outcomes;
  // Every call has its own key, so no loser can pass as a replay of the winner: the 15 others must
  // meet the negotiation's changed state and fail as conflicts.
  run_concurrently(kCalls, [&](int i) {
    const services::Claims claims = i % 2 == 0 ? buyer_agent() : seller();
    outcomes.add(market.accept(claims, opened->negotiation_id, "accept-" + std::to_string(i)));
  });

  EXPECT_EQ(
      outcomes.counts(),
      (std::map<std::string, int>{
          {"Repository Conflict: negotiation cannot be accepted in current state", kCalls - 1},
          {"success", 1}}));
  const auto stored = market.stored(opened->negotiation_id);
  EXPECT_EQ(stored.status, NegotiationStatus::Closed);
  EXPECT_EQ(stored.version, 2u);
  // The losers must leave no event behind either; each comparison below adds 0 or 1.
  int accepted_topics = 0;
  for (const auto& event : market.outbox_events()) {
    accepted_topics += event.topic == "negotiation.accepted";
  }
  EXPECT_EQ(accepted_topics, 1);
}

TEST(ConcurrentNegotiation, AcceptsRacingRejectsHaveOneWinner) {
  Marketplace market;
  const std::string listing_id = market.add_listing();
  const auto opened = market.open(buyer_agent(), listing_id, 500.0, "open-1");
  ASSERT_TRUE(opened);

  // Atomic because the threads add to it without a lock.
  std::atomic<int> successes = 0;
  run_concurrently(kCalls, [&](int i) {
    const std::string key = "move-" + std::to_string(i);
    // Even calls accept as the seller and odd ones reject as the buyer. Either side may win, so
    // the checks below hold for both results.
    const bool won = i % 2 == 0
                         ? market.accept(seller(), opened->negotiation_id, key).has_value()
                         : market.reject(buyer_agent(), opened->negotiation_id, key).has_value();
    successes += won;
  });

  EXPECT_EQ(successes, 1);
  const auto stored = market.stored(opened->negotiation_id);
  // The opening made version 1 and the single winning move version 2, with one history entry for
  // each.
  EXPECT_EQ(stored.version, 2u);
  EXPECT_EQ(stored.offer_history.size(), 2u);
  // A lost reject must not have released the lease of an accepted negotiation, nor the reverse.
  EXPECT_EQ(market.active_lease(listing_id).has_value(),
            stored.status == NegotiationStatus::Closed);
}

TEST(ConcurrentNegotiation, IdenticalOpensUnderOneKeyOpenOnce) {
  Marketplace market;
  const std::string listing_id = market.add_listing();

  Outcomes outcomes;
  std::mutex mutex;
  std::set<std::string> texts;
  // The index goes unused: all 16 calls must send the same key and the same request.
  run_concurrently(kCalls, [&](int) {
    const auto opened = market.open(buyer_agent(), listing_id, 500.0, "open-1");
    outcomes.add(opened);
    if (opened) {
      std::scoped_lock lock(mutex);
      texts.insert(json::to_compact_text(*opened));
    }
  });

  // Each other call either saw the key in flight or replayed the finished call.
  auto counts = outcomes.counts();
  // Indexing the copied map yields 0 for an outcome that never occurred, so 16 successes pass just
  // as 1 success and 15 conflicts do.
  EXPECT_EQ(counts["success"] + counts["Idempotency Conflict: idempotency key is still in flight"],
            kCalls);
  EXPECT_GE(counts["success"], 1);
  EXPECT_EQ(texts.size(), 1u) << "replays return the text of the one negotiation";
  EXPECT_EQ(market.audit_events().size(), 1u);
  EXPECT_EQ(market.active_lease(listing_id)->lease_id, "lease_000001");
}

TEST(ConcurrentNegotiation, OpensOfOneListingUnderDifferentKeysReserveItOnce) {
  Marketplace market;
  const std::string listing_id = market.add_listing();

  Outcomes outcomes;
  // Keys and amounts both differ, so these are separate requests and not replays; the listing's
  // one active lease alone decides which call wins.
  run_concurrently(kCalls, [&](int i) {
    outcomes.add(market.open(buyer_agent(), listing_id, 500.0 + i, "open-" + std::to_string(i)));
  });

  EXPECT_EQ(
      outcomes.counts(),
      (std::map<std::string, int>{
          {"Repository Conflict: listing already has an active reservation lease", kCalls - 1},
          {"success", 1}}));
  // Only the winner is recorded; the 15 refused opens add no audit event.
  EXPECT_EQ(market.audit_events().size(), 1u);
}

}  // namespace
