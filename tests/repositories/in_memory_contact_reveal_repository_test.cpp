/*
 * Drives the reveal store through its life cycle on top of a negotiation store that the fixture
 * fills: a request makes a pending reveal, an approval completes it, and lookups by reveal id and
 * by negotiation must agree. The fixture's request() reads the negotiation first and passes on its
 * status and version as what the caller has seen. Times are plain text handed in by each test, so
 * none waits for a clock. Whether a call used up a number is read from the id that the next new
 * reveal gets.
 */
#include "repositories/memory/in_memory_contact_reveal_repository.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "repositories/memory/in_memory_negotiation_repository.hpp"
#include "repositories/support/run_concurrently.hpp"

namespace repositories {
namespace {

using contract::ContactRevealResponse;
using contract::RevealStatus;
using test_support::run_concurrently;

constexpr std::string_view kNow = "2026-03-01T10:00:00Z";
constexpr std::string_view kLater = "2026-03-05T10:00:00Z";

// Two negotiations to request reveals for, "neg_lst_a" and "neg_lst_b".
class InMemoryContactRevealRepositoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Reserved and version 1 are also what the concurrent test passes by hand, so the two places
    // must change together.
    for (const char* id : {"neg_lst_a", "neg_lst_b"}) {
      ASSERT_TRUE(negotiations_->create(
          {.negotiation_id = id, .status = contract::NegotiationStatus::Reserved, .version = 1},
          "open-key", kNow));
    }
  }

  // The negotiation as a caller that reads it now sees it.
  SeenNegotiation seen(std::string_view negotiation) {
    // The first value() opens the result of the call, the second the optional in it, so the
    // negotiation must exist.
    const contract::NegotiationResponse stored = negotiations_->get(negotiation).value().value();
    return {.status = stored.status, .version = stored.version};
  }

  ContactRevealResponse request(std::string_view negotiation, std::string_view now = kNow) {
    return store_.request(negotiation, seen(negotiation), "agent-1", "reveal-key", now).value();
  }

  // Must stay declared before store_, which is built from it: members are initialised in the order
  // of their declaration.
  std::shared_ptr<InMemoryNegotiationRepository> negotiations_ =
      std::make_shared<InMemoryNegotiationRepository>();
  InMemoryContactRevealRepository store_{negotiations_};
};

TEST_F(InMemoryContactRevealRepositoryTest, TheFirstRequestCreatesAPendingRevealWithATextExpiry) {
  // Looking up an id that is still to come draws no number: the request below gets rev_000001 all
  // the same.
  EXPECT_EQ(store_.get("rev_000001").value(), std::nullopt);
  EXPECT_EQ(store_.get_by_negotiation("neg_lst_a").value(), std::nullopt);

  // The expiry is the request's time with "+900s" appended as text, not a computed time, so it
  // cannot be compared with other times as it stands.
  const ContactRevealResponse expected{
      .reveal_id = "rev_000001",
      .negotiation_id = "neg_lst_a",
      .reveal_status = RevealStatus::Pending,
      .revealed_phone_reference = std::nullopt,
      .expires_at = "2026-03-01T10:00:00Z+900s",
      .approved_at = std::nullopt,
      .updated_at = std::string(kNow),
  };
  EXPECT_EQ(request("neg_lst_a"), expected);
  EXPECT_EQ(store_.get("rev_000001").value(), expected);
  EXPECT_EQ(store_.get_by_negotiation("neg_lst_a").value(), expected);
}

TEST_F(InMemoryContactRevealRepositoryTest, ARepeatedRequestReturnsTheFirstRevealAndDrawsNoNumber) {
  const ContactRevealResponse first = request("neg_lst_a");

  // The caller, the key and the time all differ from the first request, yet the stored reveal
  // comes back unchanged: the negotiation alone decides which reveal it is.
  EXPECT_EQ(store_.request("neg_lst_a", seen("neg_lst_a"), "agent-2", "other-key", kLater).value(),
            first);
  // It would be rev_000003 if the repeated request had drawn a number.
  EXPECT_EQ(request("neg_lst_b").reveal_id, "rev_000002");

  const ContactRevealResponse approved = store_.approve(first.reveal_id, kLater).value();
  // An approved reveal still answers for its negotiation; a later request does not open a new
  // pending one.
  EXPECT_EQ(request("neg_lst_a", "2026-04-01T00:00:00Z"), approved);
}

TEST_F(InMemoryContactRevealRepositoryTest, ApprovalSetsThePhoneReferenceAndTimesOnce) {
  const ContactRevealResponse pending = request("neg_lst_a");

  const auto approved = store_.approve(pending.reveal_id, kLater);

  ASSERT_TRUE(approved.has_value());
  // Starting from the pending reveal shows that approval changes the four fields below and no
  // others.
  ContactRevealResponse expected = pending;
  expected.reveal_status = RevealStatus::Approved;
  expected.revealed_phone_reference = "phone_ref_stub";
  expected.approved_at = kLater;
  expected.updated_at = kLater;
  EXPECT_EQ(*approved, expected);  // the expiry text is kept, although its time has passed
  EXPECT_EQ(store_.get_by_negotiation("neg_lst_a").value(), expected);

  EXPECT_EQ(store_.approve(pending.reveal_id, "2026-03-06T00:00:00Z").error(),
            RepositoryError::conflict("contact reveal is not pending"));
  // The refused second approval left the times of the first in place.
  EXPECT_EQ(store_.get(pending.reveal_id).value(), expected);
}

TEST_F(InMemoryContactRevealRepositoryTest, ApprovingAnUnknownRevealIsNotFound) {
  // Puts rev_000001 in the store, so that "REV_000001" below fails by its case alone and not
  // because the store is empty.
  request("neg_lst_a");
  EXPECT_EQ(store_.approve("rev_000002", kNow).error(),
            RepositoryError::not_found("contact reveal not found"));
  EXPECT_EQ(store_.approve("REV_000001", kNow).error(),
            RepositoryError::not_found("contact reveal not found"));
}

// That they share one reveal is the contract tests' matter; here, that they draw one number.
TEST_F(InMemoryContactRevealRepositoryTest, ConcurrentRequestsForOneNegotiationDrawOneNumber) {
  // The results are sized before the threads start and each call writes its own element, so they
  // need no lock.
  constexpr int kCalls = 12;
  std::vector<ContactRevealResponse> results(kCalls);

  run_concurrently(kCalls, [&](int i) {
    results[i] =
        store_
            .request("neg_lst_a", {.status = contract::NegotiationStatus::Reserved, .version = 1},
                     "agent-" + std::to_string(i), "key", kNow)
            .value();
  });

  EXPECT_EQ(results[0].reveal_id, "rev_000001");
  // One number served all twelve calls; a second draw among them would push this id higher.
  EXPECT_EQ(request("neg_lst_b").reveal_id, "rev_000002");
}

}  // namespace
}  // namespace repositories
