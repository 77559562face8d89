/*
 * Drives the offer, accept and reject transitions directly on a record in memory, with no store
 * involved. Each move test starts from opened_negotiation(), which is Reserved at version 1 with
 * one history entry, so a single successful move gives version 2 and two entries. The wrappers fix
 * key, actor and time, which gives the three moves one signature and lets kMoves run them through
 * the same checks. Refused moves are checked by comparing the whole record with a copy taken
 * beforehand. The last test covers the amount check on its own.
 */
#include "repositories/negotiation_transitions.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "repositories/support/negotiation_fixture.hpp"

namespace repositories {
namespace {

using contract::HistoryEntryType;
using contract::NegotiationHistoryEntry;
using contract::NegotiationResponse;
using contract::NegotiationStatus;
using test_support::opened_negotiation;

// One hour after the timestamps in the fixture, so finding it in a record shows that the move
// wrote it.
constexpr std::string_view kLater = "2026-03-01T11:00:00Z";

// The default amount differs from the 900.0 the fixture opens with, while the currency stays the
// same.
RepositoryResult<void> offer(NegotiationResponse& record, std::string currency = "EUR",
                             double amount = 950.0) {
  return apply_offer(record, {std::move(currency), amount, "offer-key"}, "buyer-1",
                     "BuyerNegotiator", kLater);
}
RepositoryResult<void> accept(NegotiationResponse& record) {
  return apply_accept(record, "accept-key", "seller-1", "SellerNegotiator", kLater);
}
RepositoryResult<void> reject(NegotiationResponse& record) {
  return apply_reject(record, "reject-key", "seller-1", "SellerNegotiator", kLater);
}

// One move in a form that loops can call; refusal is the exact conflict message expected when the
// status does not allow that move.
struct MoveCase {
  const char* name;
  std::function<RepositoryResult<void>(NegotiationResponse&)> apply;
  const char* refusal;
};

// offer needs a lambda because default arguments are not part of a function's type; accept and
// reject already match the signature.
const MoveCase kMoves[] = {
    {"offer", [](NegotiationResponse& r) { return offer(r); },
     "negotiation cannot accept new offers in current state"},
    {"accept", accept, "negotiation cannot be accepted in current state"},
    {"reject", reject, "negotiation cannot be rejected in current state"},
};

// Runs 8 statuses against 3 moves, 24 combinations, each on a fresh record because a successful
// move changes it.
TEST(NegotiationTransitionsTest, EveryMoveIsTakenBeforeContactRequestedAndRefusedFromThenOn) {
  const struct {
    NegotiationStatus status;
    bool takes_moves;
  } statuses[] = {
      {NegotiationStatus::Open, true},
      {NegotiationStatus::Countered, true},
      {NegotiationStatus::NearClose, true},
      {NegotiationStatus::Reserved, true},
      {NegotiationStatus::ContactRequested, false},
      {NegotiationStatus::ContactRevealed, false},
      {NegotiationStatus::Closed, false},
      {NegotiationStatus::Cancelled, false},
  };
  // The binding is called takes, not takes_moves, since the latter would hide the function called
  // in the next line.
  for (const auto& [status, takes] : statuses) {
    EXPECT_EQ(takes_moves(status), takes);
    for (const MoveCase& move : kMoves) {
      SCOPED_TRACE(std::string(json::to_text(status)) + " " + move.name);
      NegotiationResponse record = opened_negotiation();
      // Setting the status directly skips the transitions, so version stays 1 and the history
      // keeps one entry in every status; the expectations of 2 below rely on that.
      record.status = status;
      const NegotiationResponse before = record;

      const auto result = move.apply(record);

      if (takes) {
        ASSERT_TRUE(result.has_value());
        EXPECT_EQ(record.version, 2u);
        EXPECT_EQ(record.offer_history.size(), 2u);
      } else {
        ASSERT_FALSE(result.has_value());
        // Compares the message as well as the kind, so a move that answers with another move's
        // refusal fails here.
        EXPECT_EQ(result.error(), RepositoryError::conflict(move.refusal));
        EXPECT_EQ(record, before);
      }
    }
  }
}

// An offer on a Reserved negotiation turns it Countered but keeps its lease, and sets no final
// amount.
TEST(NegotiationTransitionsTest, OfferReplacesCurrencyAndAmountAndAppendsItsEntry) {
  NegotiationResponse record = opened_negotiation();

  ASSERT_TRUE(offer(record, "USD", 1000.5).has_value());

  EXPECT_EQ(record.status, NegotiationStatus::Countered);
  EXPECT_EQ(record.offer_currency, "USD");
  // Exact comparison of doubles works here because the amount is stored, not computed, and 1000.5
  // has an exact binary form.
  EXPECT_EQ(record.latest_offer_amount, 1000.5);
  EXPECT_EQ(record.final_offer_amount, std::nullopt);
  EXPECT_EQ(record.reservation_lease_id, "lease_000001");
  EXPECT_EQ(record.version, 2u);
  EXPECT_EQ(record.updated_at, kLater);
  ASSERT_EQ(record.offer_history.size(), 2u);
  // The extra parentheses keep the macro from splitting the braced initializer at its commas.
  EXPECT_EQ(record.offer_history[1], (NegotiationHistoryEntry{
                                         .entry_id = "neg_lst_000001-offer-2",
                                         .entry_type = HistoryEntryType::Offer,
                                         .offer_currency = "USD",
                                         .offer_amount = 1000.5,
                                         .actor_subject = "buyer-1",
                                         .actor_role = "BuyerNegotiator",
                                         .idempotency_key = "offer-key",
                                         .resulting_status = NegotiationStatus::Countered,
                                         .created_at = std::string(kLater),
                                     }));
}

// Accept is given no amount, so the final one must come from the record: opened at 900 EUR,
// countered at 1000.5 USD, closed at 1000.5. The version goes 1, 2, 3.
TEST(NegotiationTransitionsTest, AcceptFixesTheLatestOfferInItsLatestCurrency) {
  NegotiationResponse record = opened_negotiation();
  ASSERT_TRUE(offer(record, "USD", 1000.5).has_value());

  ASSERT_TRUE(accept(record).has_value());

  EXPECT_EQ(record.status, NegotiationStatus::Closed);
  EXPECT_EQ(record.final_offer_amount, 1000.5);
  EXPECT_EQ(record.version, 3u);
  ASSERT_EQ(record.offer_history.size(), 3u);
  // The entry repeats the currency and amount of the accepted offer, although the actor is now the
  // seller.
  EXPECT_EQ(record.offer_history[2], (NegotiationHistoryEntry{
                                         .entry_id = "neg_lst_000001-accept-3",
                                         .entry_type = HistoryEntryType::Accept,
                                         .offer_currency = "USD",
                                         .offer_amount = 1000.5,
                                         .actor_subject = "seller-1",
                                         .actor_role = "SellerNegotiator",
                                         .idempotency_key = "accept-key",
                                         .resulting_status = NegotiationStatus::Closed,
                                         .created_at = std::string(kLater),
                                     }));
}

// The reject entry still records the offer that was turned down, here the opening 900 EUR.
TEST(NegotiationTransitionsTest, RejectCancelsAndLeavesTheFinalAmountAbsent) {
  NegotiationResponse record = opened_negotiation();

  ASSERT_TRUE(reject(record).has_value());

  EXPECT_EQ(record.status, NegotiationStatus::Cancelled);
  EXPECT_EQ(record.final_offer_amount, std::nullopt);
  EXPECT_EQ(record.version, 2u);
  // Must be fatal, because the next line indexes the second entry.
  ASSERT_EQ(record.offer_history.size(), 2u);
  const NegotiationHistoryEntry& entry = record.offer_history[1];
  EXPECT_EQ(entry.entry_id, "neg_lst_000001-reject-2");
  EXPECT_EQ(entry.entry_type, HistoryEntryType::Reject);
  EXPECT_EQ(entry.offer_currency, "EUR");
  EXPECT_EQ(entry.offer_amount, 900.0);
  EXPECT_EQ(entry.idempotency_key, "reject-key");
  EXPECT_EQ(entry.resulting_status, NegotiationStatus::Cancelled);
}

// Elsewhere the entry number equals the new version, which would hide a number taken from the
// version. With the history cleared they part: the first offer makes version 2 but gets number 1.
TEST(NegotiationTransitionsTest, EntriesAreNumberedAcrossKindsFromTheHistoryLength) {
  NegotiationResponse record = opened_negotiation();
  record.offer_history.clear();  // a record without history starts at 1

  ASSERT_TRUE(offer(record).has_value());
  ASSERT_TRUE(offer(record).has_value());
  ASSERT_TRUE(reject(record).has_value());

  ASSERT_EQ(record.offer_history.size(), 3u);
  EXPECT_EQ(record.offer_history[0].entry_id, "neg_lst_000001-offer-1");
  EXPECT_EQ(record.offer_history[1].entry_id, "neg_lst_000001-offer-2");
  EXPECT_EQ(record.offer_history[2].entry_id, "neg_lst_000001-reject-3");
}

// Adding one to the largest 64-bit version would wrap to 0. The record is Reserved, a status that
// takes moves, so the failure comes from the version and is of kind Storage, not a conflict.
TEST(NegotiationTransitionsTest, AVersionThatCannotGrowFailsEveryMoveWithoutChange) {
  for (const MoveCase& move : kMoves) {
    SCOPED_TRACE(move.name);
    NegotiationResponse record = opened_negotiation();
    record.version = std::numeric_limits<std::uint64_t>::max();
    const NegotiationResponse before = record;

    const auto result = move.apply(record);

    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, RepositoryErrorKind::Storage);
    EXPECT_EQ(record, before);
  }
}

// Covers both edges of the range: the smallest positive double passes and its negative does not.
// Negative zero compares equal to zero, and NaN makes every ordered comparison false, so a check
// written only as "reject if amount <= 0" would let it through.
TEST(NegotiationTransitionsTest, OfferAmountMustBePositiveAndFinite) {
  constexpr double kInfinity = std::numeric_limits<double>::infinity();
  const struct {
    double amount;
    bool valid;
  } cases[] = {
      {std::numeric_limits<double>::denorm_min(), true},
      {0.01, true},
      {std::numeric_limits<double>::max(), true},
      {0.0, false},
      {-0.0, false},
      {-5.0, false},
      {-std::numeric_limits<double>::denorm_min(), false},
      {kInfinity, false},
      {-kInfinity, false},
      {std::nan(""), false},
  };
  for (const auto& [amount, valid] : cases) {
    SCOPED_TRACE(amount);
    EXPECT_EQ(is_valid_offer_amount(amount), valid);
  }
}

}  // namespace
}  // namespace repositories
