/*
 * Runs the contact reveal repository against a PostgreSQL database and checks both the response it
 * returns and the row it leaves behind. SetUp plants a negotiation with an active lease through
 * the helper pool, and the repository then works on those rows through pool_. A test calls request
 * first, since approve and get need the reveal id it returns, while get_by_negotiation finds the
 * same reveal by its negotiation. The helpers read negotiation_ at the time of the call, so a test
 * that assigns a new id must also insert rows for it.
 */
#include "repositories/postgres/pg_contact_reveal_repository.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "pg/support/negotiation_side_fixture.hpp"

namespace repositories {
namespace {

using contract::ContactRevealResponse;
using contract::RevealStatus;
using pg_test::unique_id;

constexpr std::string_view kNow = "2026-03-01T10:00:00Z";
// The default `seen` argument of request(). Repeats pass it again after the first request and
// still get the stored reveal.
constexpr SeenNegotiation kAsOpened{.status = contract::NegotiationStatus::Reserved, .version = 1};

class PgContactReveals : public pg_test::NegotiationSideTest {
 protected:
  void SetUp() override {
    NegotiationSideTest::SetUp();
    // A failed ASSERT in the base SetUp only returns from that function, so without this check the
    // code below would run on a half-built fixture.
    if (HasFatalFailure()) return;
    repository_.emplace(pool_);
    // Fresh ids keep the rows of one test apart from those of others, which reveal_rows() relies
    // on when it counts by negotiation.
    listing_ = unique_id("lst");
    negotiation_ = "neg_" + listing_;
    insert_leased_negotiation(negotiation_, listing_, "active");
  }

  // A negotiation row and its lease row are all that a request looks up; the listing itself need
  // not exist.
  void insert_leased_negotiation(const std::string& negotiation_id, const std::string& listing_id,
                                 std::string_view status) {
    pg_test::insert_negotiation(helper_pool(), negotiation_id, listing_id);
    pg_test::insert_lease(helper_pool(), negotiation_id, listing_id, status);
  }

  // The time comes first here but last in the repository's own request, so that a test can vary it
  // alone and leave the other defaults.
  RepositoryResult<ContactRevealResponse> request(std::string_view now = kNow,
                                                  std::string_view buyer = "agent-1",
                                                  std::string_view key = "reveal-key",
                                                  SeenNegotiation seen = kAsOpened) {
    return repository_->request(negotiation_, seen, buyer, key, now);
  }

  // ASSERT macros need a function that returns void, so a failure is recorded with EXPECT and the
  // caller goes on with an empty response, whose reveal_id finds no row.
  ContactRevealResponse requested() {
    const auto reveal = request();
    EXPECT_TRUE(reveal) << reveal.error().message;
    return reveal ? *reveal : ContactRevealResponse{};
  }

  // Writes past the repository, so a test can plant a text that no RevealStatus stands for. The
  // times of the row stay as they were.
  void set_status(const std::string& reveal_id, std::string_view status) {
    run("UPDATE contact_reveals SET reveal_status = $2 WHERE reveal_id = $1",
        {pg::Param::text(reveal_id), pg::Param::text(status)});
  }

  long reveal_rows() {
    return run("SELECT reveal_id FROM contact_reveals WHERE negotiation_id = $1",
               {pg::Param::text(negotiation_)})
        .row_count();
  }

  // Empty until SetUp fills it, because the fixture object is constructed before the base SetUp
  // has run.
  std::optional<PgContactRevealRepository> repository_;
  std::string listing_;
  std::string negotiation_;
};

TEST_F(PgContactReveals, ARequestCreatesAPendingRevealThatExpiresNineHundredSecondsLater) {
  // No reveal is a successful result that holds nullopt, not an error.
  EXPECT_EQ(repository_->get_by_negotiation(negotiation_).value(), std::nullopt);

  // The offset and the half second are both normalised: 12:00:00.5+02:00 is 10:00:00.5 UTC and
  // reads back as 10:00:00Z, and 900 seconds later reads as 10:15:00Z.
  const auto reveal = request("2026-03-01T12:00:00.5+02:00", "agent-7", "key-7");
  ASSERT_TRUE(reveal) << reveal.error().message;
  EXPECT_THAT(reveal->reveal_id, testing::MatchesRegex("rev_[0-9]{6,}"));
  // The id is generated, so it is copied from the response after its form was checked; all other
  // fields are fixed in advance.
  const ContactRevealResponse expected{
      .reveal_id = reveal->reveal_id,
      .negotiation_id = negotiation_,
      .reveal_status = RevealStatus::Pending,
      .revealed_phone_reference = std::nullopt,
      .expires_at = "2026-03-01T10:15:00Z",
      .approved_at = std::nullopt,
      .updated_at = "2026-03-01T10:00:00Z",
  };
  EXPECT_EQ(*reveal, expected);
  EXPECT_EQ(repository_->get(reveal->reveal_id).value(), expected);
  EXPECT_EQ(repository_->get_by_negotiation(negotiation_).value(), expected);

  // What the response leaves out is stored too: the lease's listing, the buyer and the key.
  const pg::Result row =
      run("SELECT listing_id || ' ' || buyer_agent_id || ' ' || request_idempotency_key || ' ' || "
          "(created_at = updated_at)::text AS r FROM contact_reveals WHERE reveal_id = $1",
          {pg::Param::text(reveal->reveal_id)});
  ASSERT_EQ(row.row_count(), 1);
  // In SQL, joining text with a NULL gives NULL, so a missing listing, buyer or key would fail
  // here too.
  EXPECT_EQ(row.row(0).required<std::string>("r"), listing_ + " agent-7 key-7 true");
}

// Its status change is rolled back with it.
TEST_F(PgContactReveals, ANegotiationWithoutALeaseRowIsNotFound) {
  // Replaces the negotiation of SetUp, which has a lease row, with one that has none.
  negotiation_ = "neg_" + unique_id("lst");
  pg_test::insert_negotiation(helper_pool(), negotiation_, "lst_without_lease");
  const auto reveal = request();
  ASSERT_FALSE(reveal);
  EXPECT_EQ(reveal.error(), RepositoryError::not_found("negotiation not found"));
  EXPECT_EQ(text_of("SELECT status FROM negotiations WHERE negotiation_id = $1",
                    {pg::Param::text(negotiation_)}, "status"),
            "reserved");
}

TEST_F(PgContactReveals, ACancelledLeaseRowServesAsWell) {
  negotiation_ = "neg_" + unique_id("lst");
  // Differs from listing_, so the check below would fail if the reveal took its listing from the
  // lease that SetUp inserted.
  const std::string listing = unique_id("other_listing");
  insert_leased_negotiation(negotiation_, listing, "cancelled");
  const ContactRevealResponse reveal = requested();
  EXPECT_EQ(text_of("SELECT listing_id FROM contact_reveals WHERE reveal_id = $1",
                    {pg::Param::text(reveal.reveal_id)}, "listing_id"),
            listing);
}

TEST_F(PgContactReveals, ARepeatedRequestReturnsTheFirstRevealUnchangedInEveryState) {
  const ContactRevealResponse first = requested();
  // Only the negotiation decides what is a repeat: another buyer, another key and a time a month
  // past the expiry still give the first reveal, with its old expires_at.
  const auto again = request("2026-04-01T00:00:00Z", "agent-2", "other-key");
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_EQ(*again, first);

  const auto approved = repository_->approve(first.reveal_id, "2026-03-01T11:00:00Z");
  ASSERT_TRUE(approved) << approved.error().message;
  const auto after_approval =
      request("2026-04-01T00:00:00Z", "agent-1", "reveal-key",
              {.status = contract::NegotiationStatus::ContactRevealed, .version = 1});
  ASSERT_TRUE(after_approval) << after_approval.error().message;
  EXPECT_EQ(*after_approval, *approved);

  // The row is approved by now, and each pass overwrites its status directly. A repeat must report
  // the stored state and not open a new pending reveal.
  for (const auto& [text, status] : {std::pair{"rejected", RevealStatus::Rejected},
                                     std::pair{"expired", RevealStatus::Expired}}) {
    SCOPED_TRACE(text);
    set_status(first.reveal_id, text);
    const auto repeated = request();
    ASSERT_TRUE(repeated) << repeated.error().message;
    EXPECT_EQ(repeated->reveal_status, status);
    EXPECT_EQ(repository_->get(first.reveal_id).value()->reveal_status, status);
    EXPECT_EQ(repository_->get_by_negotiation(negotiation_).value()->reveal_status, status);
  }
  // Five requests were made for this negotiation: the first, two repeats and one in each pass of
  // the loop.
  EXPECT_EQ(reveal_rows(), 1);
}

TEST_F(PgContactReveals, ApproveSetsThePhoneReferenceAndTimesOnce) {
  const ContactRevealResponse reveal = requested();
  const auto approved = repository_->approve(reveal.reveal_id, "2026-03-02T09:00:00+01:00");
  ASSERT_TRUE(approved) << approved.error().message;
  // Starting from the pending response also checks that approval leaves the other fields alone,
  // expires_at among them.
  ContactRevealResponse expected = reveal;
  expected.reveal_status = RevealStatus::Approved;
  expected.revealed_phone_reference = "phone_ref_stub";
  expected.approved_at = "2026-03-02T08:00:00Z";  // long after the expiry: never enforced
  expected.updated_at = "2026-03-02T08:00:00Z";
  EXPECT_EQ(*approved, expected);

  // The later time must not reach the row: the read below still expects the times of the first
  // approval.
  const auto second = repository_->approve(reveal.reveal_id, "2026-03-03T00:00:00Z");
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), RepositoryError::conflict("contact reveal is not pending"));
  EXPECT_EQ(repository_->get(reveal.reveal_id).value(), expected);

  const auto missing = repository_->approve("rev_missing", kNow);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), RepositoryError::not_found("contact reveal not found"));
}

// The status is matched by its exact text, so "PENDING" in capitals is as unreadable as "paused".
// For such a row approve reports a conflict, while both reads report a storage error.
TEST_F(PgContactReveals, StatusTextsOtherThanTheFourAreUnreadableAndNeverApproved) {
  struct Case {
    std::string_view status;
    bool readable;
  };
  for (const Case c : {Case{"PENDING", false}, Case{"paused", false}, Case{"rejected", true},
                       Case{"expired", true}, Case{"approved", true}}) {
    SCOPED_TRACE(c.status);
    // Each case needs its own negotiation, because a second request on the same one would return
    // the reveal whose status the previous case changed.
    listing_ = unique_id("lst");
    negotiation_ = "neg_" + listing_;
    insert_leased_negotiation(negotiation_, listing_, "active");
    const ContactRevealResponse reveal = requested();
    set_status(reveal.reveal_id, c.status);

    const auto approved = repository_->approve(reveal.reveal_id, kNow);
    ASSERT_FALSE(approved);
    EXPECT_EQ(approved.error(), RepositoryError::conflict("contact reveal is not pending"));
    // The refused approval must leave the planted text as it was, even one that cannot be read.
    EXPECT_EQ(text_of("SELECT reveal_status FROM contact_reveals WHERE reveal_id = $1",
                      {pg::Param::text(reveal.reveal_id)}, "reveal_status"),
              c.status);

    for (const auto& read :
         {repository_->get(reveal.reveal_id), repository_->get_by_negotiation(negotiation_)}) {
      if (c.readable) {
        ASSERT_TRUE(read) << read.error().message;
        // The result holds an optional reveal, hence the two steps to reach the status. Turning it
        // back into text must give exactly what was planted.
        EXPECT_EQ(json::to_text((*read)->reveal_status), c.status);
      } else {
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error(), RepositoryError::storage("invalid reveal status"));
      }
    }
  }
}

}  // namespace
}  // namespace repositories
