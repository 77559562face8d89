// What every contact reveal store does alike, in memory and in PostgreSQL.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "repositories/contact_reveal_repository.hpp"
#include "repositories/support/run_concurrently.hpp"
#include "repository_contracts/support/backends.hpp"
#include "repository_contracts/support/status_guard_cases.hpp"

namespace repositories {
namespace {

using contract::ContactRevealResponse;
using contract::NegotiationStatus;
using test_support::run_concurrently;

// What a caller would have read right after opening; a request made with it is meant to apply only
// while the negotiation still fits.
constexpr SeenNegotiation kAsOpened{.status = NegotiationStatus::Reserved, .version = 1};

// Each test has a leased negotiation of its own to request reveals for.
template <class Backend>
class ContactRevealStoreContract : public ::testing::Test {
 protected:
  // Some tests call this again to get a fresh negotiation, which works because the listing id is
  // unique on each call. A fatal failure inside a helper only leaves that helper, so the wrappers
  // are needed to stop here too.
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(backend_.start());
    store_ = backend_.contact_reveals();
    negotiations_ = backend_.reveal_negotiations();
    const std::string listing = pg_test::unique_id("lst");
    negotiation_ = "neg_" + listing;
    ASSERT_NO_FATAL_FAILURE(backend_.add_negotiation(negotiation_, listing));
  }

  // Uses whatever negotiation_ holds at the time of the call, so a test can redirect it by
  // assigning that member.
  RepositoryResult<ContactRevealResponse> request(std::string_view buyer = "agent-1",
                                                  SeenNegotiation seen = kAsOpened) {
    return store_->request(negotiation_, seen, buyer, "reveal-key", "2026-03-01T10:00:00Z");
  }

  // The result has two layers, a possible error and then a possibly absent record. If either is
  // missing, the test is marked failed and an empty record is returned instead of dereferencing
  // nothing.
  contract::NegotiationResponse negotiation() {
    const auto stored = negotiations_->get(negotiation_);
    EXPECT_TRUE(stored && *stored);
    return stored && *stored ? **stored : contract::NegotiationResponse{};
  }

  // Declared first and therefore destroyed last, after the stores obtained from it.
  Backend backend_;
  std::unique_ptr<ContactRevealRepository> store_;
  std::shared_ptr<NegotiationRepository> negotiations_;
  std::string negotiation_;
};

// Runs every test below once per backend type. The fixture is a template, so the test bodies have
// to reach its members through this->.
TYPED_TEST_SUITE(ContactRevealStoreContract, test_support::Backends, test_support::BackendName);

// Eight different buyers ask at once, and all must receive the same reveal, equal in every field
// to the first result.
TYPED_TEST(ContactRevealStoreContract, ConcurrentRequestsForOneNegotiationShareOneReveal) {
  constexpr int kThreads = 8;
  // Connections opened beforehand, so that the requests meet at the store, not at connect.
  run_concurrently(kThreads, [&](int) { EXPECT_TRUE(this->store_->get("rev_missing")); });
  // Starts every slot as an error, so a slot that was never written cannot pass for a success.
  // Each thread writes only its own slot, and the slots are read after the threads are joined.
  std::vector<RepositoryResult<ContactRevealResponse>> results(kThreads,
                                                               std::unexpected(RepositoryError{}));

  run_concurrently(kThreads,
                   [&](int i) { results[i] = this->request("agent-" + std::to_string(i)); });

  for (const auto& result : results) {
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(*result, *results[0]);
  }
  EXPECT_EQ(this->store_->get_by_negotiation(this->negotiation_).value(), *results[0]);
  this->backend_.expect_rows("contact_reveals", "negotiation_id", this->negotiation_, 1);
}

// Each approval carries its own time, from 11:00:00 to 11:00:07, so the stored reveal shows which
// one took effect. The single digit limits this to ten threads.
TYPED_TEST(ContactRevealStoreContract, ConcurrentApprovalsLetExactlyOneThrough) {
  const auto requested = this->request();
  ASSERT_TRUE(requested) << requested.error().message;
  const std::string reveal_id = requested->reveal_id;
  constexpr int kThreads = 8;
  run_concurrently(kThreads, [&](int) { EXPECT_TRUE(this->store_->get(reveal_id)); });
  std::vector<RepositoryResult<ContactRevealResponse>> results(kThreads,
                                                               std::unexpected(RepositoryError{}));

  run_concurrently(kThreads, [&](int i) {
    results[i] = this->store_->approve(reveal_id, "2026-03-01T11:00:0" + std::to_string(i) + "Z");
  });

  // Finds the first success; the loop below then requires every other result to be a conflict,
  // which rules out a second one.
  const auto winner = std::ranges::find_if(results, [](const auto& r) { return r.has_value(); });
  ASSERT_NE(winner, results.end());
  for (const auto& result : results) {
    // Compares addresses, not values, so only the winning slot itself is skipped.
    if (&result != &*winner) {
      ASSERT_FALSE(result.has_value()) << "two approvals succeeded";
      EXPECT_EQ(result.error(), RepositoryError::conflict("contact reveal is not pending"));
    }
  }
  EXPECT_EQ(this->store_->get(reveal_id).value(), **winner);
}

// The request moves the negotiation as the guarded status change does, in the same step: from
// what the caller saw, or from the new status; after a move or another status change it refuses
// and leaves neither a reveal nor a status behind.
TYPED_TEST(ContactRevealStoreContract, ARequestMovesTheNegotiationOnlyWhileItIsAsSeen) {
  for (const test_support::StatusGuardCase& c : test_support::kStatusGuardCases) {
    SCOPED_TRACE(c.name);
    // Gives each case an untouched negotiation, since the previous case has changed its own.
    this->SetUp();
    if (c.set_before) {
      ASSERT_TRUE(this->negotiations_->set_status(this->negotiation_, *c.set_before,
                                                  "2026-03-01T09:30:00Z"));
    }
    if (c.offer_before) {
      ASSERT_TRUE(this->negotiations_->submit_offer(
          this->negotiation_, {.offer_currency = "USD", .offer_amount = 900.0}, "seller-1",
          "seller", "2026-03-01T09:30:00Z"));
    }
    // Read after the preparing steps, so it includes their effects and the 09:30 timestamp.
    const contract::NegotiationResponse before = this->negotiation();

    const auto requested = this->request();

    if (c.applies) {
      ASSERT_TRUE(requested) << requested.error().message;
      // Copying the earlier record and changing two fields also demands that the rest, version and
      // history included, stays as it was.
      contract::NegotiationResponse expected = before;
      expected.status = NegotiationStatus::ContactRequested;
      expected.updated_at = "2026-03-01T10:00:00Z";
      EXPECT_EQ(this->negotiation(), expected);
      EXPECT_EQ(this->store_->get_by_negotiation(this->negotiation_).value(), *requested);
    } else {
      ASSERT_FALSE(requested);
      EXPECT_EQ(requested.error(),
                RepositoryError::conflict("negotiation changed since it was read"));
      EXPECT_EQ(this->negotiation(), before);
      EXPECT_EQ(this->store_->get_by_negotiation(this->negotiation_).value(), std::nullopt);
    }
  }
  // This id was never added to the store, so the request must answer not found rather than
  // conflict, and must leave no reveal.
  this->negotiation_ = "neg_" + pg_test::unique_id("missing");
  EXPECT_EQ(this->request().error(), RepositoryError::not_found("negotiation not found"));
  EXPECT_EQ(this->store_->get_by_negotiation(this->negotiation_).value(), std::nullopt);
}

// The approval sets the negotiation contact_revealed whatever its status, and keeps its version;
// a refused approval changes neither.
TYPED_TEST(ContactRevealStoreContract, ApprovalRevealsTheNegotiationInTheSameStep) {
  const auto requested = this->request();
  ASSERT_TRUE(requested) << requested.error().message;
  // Cancels between request and approval, to show that the approval does not depend on the status
  // the request left.
  ASSERT_TRUE(this->negotiations_->set_status(this->negotiation_, NegotiationStatus::Cancelled,
                                              "2026-03-01T10:30:00Z"));
  contract::NegotiationResponse expected = this->negotiation();

  const auto approved = this->store_->approve(requested->reveal_id, "2026-03-01T11:00:00Z");
  ASSERT_TRUE(approved) << approved.error().message;
  expected.status = NegotiationStatus::ContactRevealed;
  expected.updated_at = "2026-03-01T11:00:00Z";
  EXPECT_EQ(this->negotiation(), expected);

  // Moves the status away from ContactRevealed first; otherwise a refused approval that still
  // wrote that status would go unnoticed.
  ASSERT_TRUE(this->negotiations_->set_status(this->negotiation_, NegotiationStatus::Closed,
                                              "2026-03-01T11:30:00Z"));
  expected = this->negotiation();
  EXPECT_EQ(this->store_->approve(requested->reveal_id, "2026-03-01T12:00:00Z").error(),
            RepositoryError::conflict("contact reveal is not pending"));
  EXPECT_EQ(this->negotiation(), expected);
}

// A reject and a request from what both saw never both apply, and a refused request leaves no
// reveal.
TYPED_TEST(ContactRevealStoreContract, ConcurrentRejectAndRequestEndInOneOfThem) {
  // One round may happen to run the two calls one after the other, so the race is repeated, with
  // run_pair swapping the threads' roles each round.
  for (int round = 0; round < TypeParam::kRounds; ++round) {
    SCOPED_TRACE(round);
    // The first round uses the negotiation from the fixture's own setup; later ones need a new one
    // because the last race has already settled theirs.
    if (round > 0) this->SetUp();
    const auto succeeded = test_support::run_pair(
        round,
        [&] {
          return this->negotiations_
              ->reject(this->negotiation_, "reject-key", "seller-1", "seller",
                       "2026-03-01T10:00:00Z")
              .has_value();
        },
        [&] { return this->request().has_value(); });
    // Being unequal means exactly one succeeded. If the reject wins, the status is no longer the
    // Reserved that the request saw; if the request wins, ContactRequested no longer allows a
    // reject.
    EXPECT_NE(succeeded[0], succeeded[1]);
    EXPECT_EQ(this->negotiation().status,
              succeeded[0] ? NegotiationStatus::Cancelled : NegotiationStatus::ContactRequested);
    EXPECT_EQ(this->store_->get_by_negotiation(this->negotiation_).value().has_value(),
              succeeded[1]);
  }
}

}  // namespace
}  // namespace repositories
