/*
 * Drives the Postgres negotiation store against a live database and checks that the record a call
 * returns, the record read back by a get and the columns of the row agree. Each test begins with a
 * new repository and an opening record that is only in memory; create_opened writes it, and the
 * offer, accept and reject helpers then move it on. The helpers share opened_ and id_, so a loop
 * that wants a new row must replace both before it calls create_opened. Tests of refused moves
 * compare raw_row before and after, which works even when the row is too damaged for the store to
 * read.
 */
#include "repositories/postgres/pg_negotiation_repository.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "deadline/deadline.hpp"
#include "pg/support/negotiation_side_fixture.hpp"
#include "pg/transaction.hpp"
#include "repositories/negotiation_transitions.hpp"
#include "repositories/support/negotiation_fixture.hpp"

namespace repositories {
namespace {

using namespace std::chrono_literals;
using contract::NegotiationResponse;
using contract::NegotiationStatus;
using pg_test::unique_id;
using test_support::opened_negotiation;

// Whole seconds in UTC, the form in which the store reads times back. A move returns `now` as
// passed, so with this value its result can be compared directly with stored(); with an offset or
// a fraction the two texts would differ.
constexpr std::string_view kNegotiatedAt = "2026-03-02T10:00:00Z";

class PgNegotiations : public pg_test::NegotiationSideTest {
 protected:
  void SetUp() override {
    NegotiationSideTest::SetUp();
    // A fatal failure in the base SetUp leaves only that function, so without this check the lines
    // below would run on a pool that may not exist.
    if (HasFatalFailure()) return;
    repository_.emplace(pool_);
    // Nothing is written yet. The unique listing keeps this test's row apart from the rows of
    // other tests in the same database.
    opened_ = opened_negotiation(unique_id("lst"));
    id_ = opened_.negotiation_id;
  }

  // Passes the record's own updated_at as the creation time, so that a later stored() can equal
  // opened_. A failed ASSERT here returns from this helper only; the calling test runs on with the
  // failure recorded.
  void create_opened() {
    const auto created = repository_->create(opened_, "open-key", opened_.updated_at);
    ASSERT_TRUE(created) << created.error().message;
  }

  // Uses EXPECT because ASSERT cannot stand in a function that returns a value. A failed or empty
  // read yields a default record, so the caller's comparison fails instead of dereferencing
  // nothing.
  NegotiationResponse stored() {
    const auto found = repository_->get(id_);
    EXPECT_TRUE(found) << found.error().message;
    EXPECT_TRUE(found && found->has_value());
    return found && *found ? **found : NegotiationResponse{};
  }

  // Overwrites one column of the row, as something outside the store could.
  void set_column(std::string_view column, const pg::Param& value) {
    // A column name cannot be a bound parameter, so it is joined into the SQL and must come from a
    // literal in the test. The value is still bound, as $2.
    run("UPDATE negotiations SET " + std::string(column) + " = $2 WHERE negotiation_id = $1",
        {pg::Param::text(id_), value});
  }

  // The row as the database holds it, whether or not the store can read it.
  std::string raw_row() {
    // Covers status, version and history only: two equal texts say nothing about the amounts or
    // times of the row.
    return text_of(
               "SELECT status || ' ' || version || ' ' || offer_history::text AS r "
               "FROM negotiations WHERE negotiation_id = $1",
               {pg::Param::text(id_)}, "r")
        .value_or("<no row>");
  }

  RepositoryResult<NegotiationResponse> offer(std::string_view id, double amount = 950.0,
                                              std::string_view now = kNegotiatedAt) {
    // The currency is fixed to EUR here; a test that needs another one calls submit_offer itself.
    return repository_->submit_offer(id, {"EUR", amount, "offer-key"}, "buyer-1", "BuyerNegotiator",
                                     now);
  }
  RepositoryResult<NegotiationResponse> accept(std::string_view id,
                                               std::string_view now = kNegotiatedAt) {
    return repository_->accept(id, "accept-key", "seller-1", "SellerNegotiator", now);
  }
  RepositoryResult<NegotiationResponse> reject(std::string_view id) {
    return repository_->reject(id, "reject-key", "seller-1", "SellerNegotiator", kNegotiatedAt);
  }

  // Optional because the pool it is built on exists only after the base SetUp has run.
  std::optional<PgNegotiationRepository> repository_;
  // The record as given to create. Moves do not update it, so it remains the picture of the row
  // before the first move.
  NegotiationResponse opened_;
  std::string id_;
};

TEST_F(PgNegotiations, CreateStoresTheRecordAndGetReadsItBackWithTheStoredTimeInUtc) {
  NegotiationResponse record = opened_;
  record.reveal_id = "rev_000009";
  const auto created = repository_->create(record, "open-key", "2026-03-01T12:30:00.75+02:00");
  ASSERT_TRUE(created) << created.error().message;
  EXPECT_EQ(*created, record);  // as passed: its own updated_at, its reveal id

  NegotiationResponse expected = record;
  expected.reveal_id.reset();  // not a column
  // The row takes its time from the argument of create, not from the record: 12:30:00.75 at +02:00
  // is 10:30:00.75 in UTC, and it reads back without the fraction.
  expected.updated_at = "2026-03-01T10:30:00Z";
  EXPECT_EQ(stored(), expected);

  // The record has no member for the open key or the creation time, so both are checked in SQL.
  // One time argument must fill created_at and updated_at alike.
  const pg::Result row =
      run("SELECT open_idempotency_key, created_at = updated_at AS same FROM negotiations "
          "WHERE negotiation_id = $1",
          {pg::Param::text(id_)});
  ASSERT_EQ(row.row_count(), 1);
  EXPECT_EQ(row.row(0).required<std::string>("open_idempotency_key"), "open-key");
  EXPECT_EQ(row.row(0).required<bool>("same"), true);
}

TEST_F(PgNegotiations, AmountsSurviveTheDoubleAndJsonColumnsExactly) {
  NegotiationResponse record = opened_;
  // Values that a lossy number format would damage: 0.1 has no exact binary form, 5e-324 is the
  // smallest positive double, 1.7976931348623157e308 is the largest finite one, and
  // 1.2345678901234567e19 needs all its 17 digits.
  const std::vector<double> amounts = {0.1,  5e-324, 1.2345678901234567e19,
                                       1e16, 1.5e-7, 1.7976931348623157e308};
  record.offer_history.clear();
  for (std::size_t i = 0; i < amounts.size(); ++i) {
    auto entry = opened_.offer_history.front();
    entry.entry_id = id_ + "-offer-" + std::to_string(i + 1);
    entry.offer_amount = amounts[i];
    record.offer_history.push_back(entry);
  }
  // Set apart from the history, whose last entry holds a different amount. Create must store both
  // members as given and not derive them from the entries.
  record.latest_offer_amount = 5e-324;
  record.final_offer_amount = 0.1;
  ASSERT_TRUE(repository_->create(record, "open-key", record.updated_at));
  EXPECT_EQ(stored(), record);
}

TEST_F(PgNegotiations, OfferThenAcceptAreWrittenBackWhole) {
  create_opened();

  // Called directly because this offer changes the currency and carries an offset: 09:00 at +01:00
  // is stored as 08:00 UTC.
  const auto offered = repository_->submit_offer(id_, {"USD", 950.0, "offer-key"}, "buyer-1",
                                                 "BuyerNegotiator", "2026-03-02T09:00:00+01:00");
  ASSERT_TRUE(offered) << offered.error().message;
  EXPECT_EQ(offered->status, NegotiationStatus::Countered);
  EXPECT_EQ(offered->offer_currency, "USD");
  EXPECT_EQ(offered->latest_offer_amount, 950.0);
  EXPECT_EQ(offered->version, 2u);
  ASSERT_EQ(offered->offer_history.size(), 2u);
  // The suffix 2 fits both the new version and the entry's place in the history; the accept below
  // continues with 3.
  EXPECT_EQ(offered->offer_history[1].entry_id, id_ + "-offer-2");
  // The move returns its own record with `now` as passed; the row holds the time in UTC.
  EXPECT_EQ(offered->updated_at, "2026-03-02T09:00:00+01:00");
  NegotiationResponse expected = *offered;
  expected.updated_at = "2026-03-02T08:00:00Z";
  EXPECT_EQ(stored(), expected);

  const auto accepted = accept(id_);
  ASSERT_TRUE(accepted) << accepted.error().message;
  EXPECT_EQ(accepted->status, NegotiationStatus::Closed);
  // Accepting takes no amount of its own: the latest offer, 950.0, becomes the final amount, and
  // the entry takes over that offer's USD. Version 3 shows that the accept built on the stored
  // offer, not on the opening record.
  EXPECT_EQ(accepted->final_offer_amount, 950.0);
  EXPECT_EQ(accepted->version, 3u);
  ASSERT_EQ(accepted->offer_history.size(), 3u);
  EXPECT_EQ(accepted->offer_history[2].entry_id, id_ + "-accept-3");
  EXPECT_EQ(accepted->offer_history[2].offer_currency, "USD");
  EXPECT_EQ(stored(), *accepted);
}

TEST_F(PgNegotiations, RejectCancelsAndLeavesTheFinalAmountAbsent) {
  create_opened();
  const auto rejected = reject(id_);
  ASSERT_TRUE(rejected) << rejected.error().message;
  EXPECT_EQ(rejected->status, NegotiationStatus::Cancelled);
  EXPECT_EQ(rejected->final_offer_amount, std::nullopt);
  EXPECT_EQ(rejected->offer_history.back().entry_id, id_ + "-reject-2");
  EXPECT_EQ(stored(), *rejected);
  // Asks the column itself, so that an absent amount is known to be NULL in the row and not merely
  // dropped when the record is read.
  EXPECT_EQ(text_of("SELECT final_offer_amount::text AS f FROM negotiations "
                    "WHERE negotiation_id = $1",
                    {pg::Param::text(id_)}, "f"),
            std::nullopt);
}

TEST_F(PgNegotiations, EveryStoredStatusTakesOrRefusesEachMoveByTheStateRule) {
  struct NamedMove {
    const char* name;
    std::function<RepositoryResult<NegotiationResponse>(std::string_view)> run;
    // The message of the conflict expected when the state does not allow the move.
    const char* refusal;
  };
  const std::vector<NamedMove> moves = {
      {"offer", [this](std::string_view id) { return offer(id); },
       "negotiation cannot accept new offers in current state"},
      {"accept", [this](std::string_view id) { return accept(id); },
       "negotiation cannot be accepted in current state"},
      {"reject", [this](std::string_view id) { return reject(id); },
       "negotiation cannot be rejected in current state"},
  };
  // Tries each move on each status text the enum knows, so a status added to the enum is covered
  // without a change here. A fresh row per pair keeps one move from affecting the next.
  for (const NamedMove& move : moves) {
    for (const std::string_view status : json::EnumTraits<NegotiationStatus>::texts) {
      SCOPED_TRACE(std::string(move.name) + " on " + std::string(status));
      opened_ = opened_negotiation(unique_id("lst"));
      id_ = opened_.negotiation_id;
      create_opened();
      // Writes the status straight into the row, which reaches a state without the chain of moves
      // that would lead to it.
      set_column("status", pg::Param::text(status));
      const std::string before = raw_row();

      const auto result = move.run(id_);
      // The expected outcome comes from the shared state rule itself. This test therefore shows
      // that the store obeys takes_moves, not that the rule is right. The text always parses,
      // since it comes from the enum's own list.
      if (takes_moves(*json::from_text<NegotiationStatus>(status))) {
        ASSERT_TRUE(result) << result.error().message;
        EXPECT_EQ(result->version, 2u);
        EXPECT_EQ(stored(), *result);
      } else {
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), RepositoryError::conflict(move.refusal));
        EXPECT_EQ(raw_row(), before);
      }
    }
  }
}

TEST_F(PgNegotiations, TheSmallestSubnormalIsAValidOffer) {
  create_opened();
  // The lower edge of the valid amounts: anything above zero passes, even 5e-324, while 0.0 is
  // refused in the next test. A check against a small tolerance would fail here.
  const auto offered = offer(id_, 5e-324);
  ASSERT_TRUE(offered) << offered.error().message;
  EXPECT_EQ(stored().latest_offer_amount, 5e-324);
}

TEST_F(PgNegotiations, AnInvalidAmountIsRefusedWithoutTakingAConnection) {
  // No server answers this pool. The amount must be checked before a connection is sought, or the
  // call would end in another kind of error or spend its time waiting; the bound of 5 seconds
  // catches the wait.
  PgNegotiationRepository unreachable(pg_test::unreachable_pool());
  const auto start = std::chrono::steady_clock::now();
  const auto result = unreachable.submit_offer("neg_x", {"EUR", 0.0, "k"}, "buyer-1",
                                               "BuyerNegotiator", kNegotiatedAt);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, RepositoryErrorKind::Validation);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

TEST_F(PgNegotiations, SetStatusChangesOnlyStatusAndTimeInAnyState) {
  create_opened();
  const auto accepted = accept(id_);
  ASSERT_TRUE(accepted);

  // The negotiation is already closed by the accept, so a move would be refused, yet set_status
  // goes through. Version and history must stay as the accept left them, which is why the expected
  // record starts from its result.
  const auto revealed =
      repository_->set_status(id_, NegotiationStatus::ContactRevealed, "2026-03-03T12:00:00+02:00");
  ASSERT_TRUE(revealed) << revealed.error().message;
  NegotiationResponse expected = *accepted;
  expected.status = NegotiationStatus::ContactRevealed;
  expected.updated_at = "2026-03-03T10:00:00Z";  // read back from the row
  EXPECT_EQ(*revealed, expected);
  EXPECT_EQ(stored(), expected);
}

TEST_F(PgNegotiations, RowsThatDoNotReadAreStorageErrorsForGetAndEveryMove) {
  struct Case {
    const char* column;
    pg::Param value;
    std::string message;  // the whole message, or its beginning when `prefix_only`
    bool prefix_only = false;
  };
  // Each case spoils one column: a status text the enum lacks, a history that is an object, a
  // history whose element is no object, and a version of -1, which the signed column can hold but
  // the unsigned member cannot.
  const std::vector<Case> cases = {
      {"status", pg::Param::text("Reserved"), "unknown negotiation status: Reserved"},
      {"status", pg::Param::text("paused"), "unknown negotiation status: paused"},
      {"offer_history", pg::Param::jsonb(json::Value(json::Object{})),
       "invalid offer_history payload: ", true},
      {"offer_history", pg::Param::jsonb(json::Value(json::Array{json::Value(1)})),
       "invalid offer_history payload: ", true},
      {"version", pg::Param::int8(std::int64_t{-1}), "stored version is negative: -1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    opened_ = opened_negotiation(unique_id("lst"));
    id_ = opened_.negotiation_id;
    create_opened();
    set_column(c.column, c.value);
    const std::string before = raw_row();

    const auto found = repository_->get(id_);
    const auto offered = offer(id_);
    const auto accepted = accept(id_);
    const auto rejected = reject(id_);
    // A call that succeeded has no error to point to, so it contributes a null pointer, and the
    // ASSERT reports it. All four calls must give the same storage error, so a move on an
    // unreadable status may not answer with a conflict.
    for (const auto* error :
         {found ? nullptr : &found.error(), offered ? nullptr : &offered.error(),
          accepted ? nullptr : &accepted.error(), rejected ? nullptr : &rejected.error()}) {
      ASSERT_NE(error, nullptr);
      EXPECT_EQ(error->kind, RepositoryErrorKind::Storage);
      if (c.prefix_only) {
        EXPECT_TRUE(error->message.starts_with(c.message)) << error->message;
      } else {
        EXPECT_EQ(error->message, c.message);
      }
    }
    EXPECT_EQ(raw_row(), before);
  }
}

TEST_F(PgNegotiations, AVersionThatTheColumnCannotHoldIsAStorageErrorAndChangesNothing) {
  create_opened();
  // The largest bigint, 9223372036854775807, still reads well, but the offer would have to write
  // one more. The store must report that itself and leave the row alone.
  set_column("version", pg::Param::int8(std::numeric_limits<std::int64_t>::max()));
  const std::string before = raw_row();
  const auto offered = offer(id_);
  ASSERT_FALSE(offered);
  EXPECT_EQ(offered.error(), RepositoryError::storage("negotiation version overflow"));
  EXPECT_EQ(raw_row(), before);

  NegotiationResponse huge = opened_negotiation(unique_id("lst"));
  // 2^63 is 9223372036854775808, one above the bigint maximum though it fits the unsigned member.
  // Create must refuse it instead of storing a negative number.
  huge.version = std::uint64_t{1} << 63;
  const auto created = repository_->create(huge, "open-key", kNegotiatedAt);
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error(), RepositoryError::storage("negotiation version overflow"));
  EXPECT_EQ(repository_->get(huge.negotiation_id).value(), std::nullopt);
}

TEST_F(PgNegotiations, AnUnreadableTimeTextIsAStorageErrorWithTheServersMessage) {
  create_opened();
  const std::string before = raw_row();
  // The time text goes to the server unparsed, and the server refuses it. The prefix shows where
  // the error came from, and the unchanged row shows that nothing of the move was kept.
  const auto offered = offer(id_, 950.0, "not a time");
  ASSERT_FALSE(offered);
  EXPECT_EQ(offered.error().kind, RepositoryErrorKind::Storage);
  EXPECT_TRUE(offered.error().message.starts_with("error returned from database: "))
      << offered.error().message;
  EXPECT_EQ(raw_row(), before);
}

TEST_F(PgNegotiations, FailedMovesGiveTheirConnectionBack) {
  create_opened();
  pg::PoolSettings settings;
  // With a single connection, one leak is enough: the next call would wait 10 seconds for it and
  // then fail with another kind of error than the loop expects.
  settings.max_connections = 1;
  settings.acquire_timeout = 10s;
  PgNegotiationRepository single(make_pool(settings));
  // Closes the negotiation, so that each reject in the loop ends in a conflict. Together with the
  // missing id, this covers two ways to fail after the connection was taken.
  ASSERT_TRUE(single.accept(id_, "k", "seller-1", "SellerNegotiator", kNegotiatedAt));
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(single.accept("neg_missing", "k", "seller-1", "SellerNegotiator", kNegotiatedAt)
                  .error()
                  .kind,
              RepositoryErrorKind::NotFound);
    EXPECT_EQ(single.reject(id_, "k", "seller-1", "SellerNegotiator", kNegotiatedAt).error().kind,
              RepositoryErrorKind::Conflict);
  }
  const auto found = single.get(id_);
  ASSERT_TRUE(found) << found.error().message;
  EXPECT_EQ((*found)->status, NegotiationStatus::Closed);
}

TEST_F(PgNegotiations, AMoveHeldByARowLockIsAbandonedAtTheDeadlineAndRolledBack) {
  create_opened();
  // The lock is held on a connection from the helper pool, so the repository's own pool is not
  // drained by it.
  auto holder_connection = helper_pool().acquire();
  ASSERT_TRUE(holder_connection) << holder_connection.error().message;
  auto holder = pg::Transaction::begin(std::move(*holder_connection));
  ASSERT_TRUE(holder) << holder.error().message;
  ASSERT_TRUE(holder->execute("SELECT 1 FROM negotiations WHERE negotiation_id = $1 FOR UPDATE",
                              {pg::Param::text(id_)}));
  // The backend's process id lets the test ask the server later whether any session still waits on
  // this one.
  const auto holder_pid =
      holder->execute("SELECT pg_backend_pid() AS pid")->row(0).required<std::int32_t>("pid");
  ASSERT_TRUE(holder_pid);

  ASSERT_TRUE(repository_->get(id_));  // an idle connection, so the deadline meets the lock
  {
    // The inner block ends the deadline right after the accept, so the checks and the commit that
    // follow are not bound by it. The deadline surfaces as an exception, not as a RepositoryError.
    const deadline::Scoped deadline(std::chrono::steady_clock::now() + 200ms);
    EXPECT_THROW((void)accept(id_), deadline::Reached);
  }
  // Must come before the commit. Releasing the lock while the accept still waited could let it go
  // through, and the comparison with opened_ would fail.
  EXPECT_TRUE(no_one_waits_on(*holder_pid));
  ASSERT_TRUE(holder->commit());

  EXPECT_EQ(stored(), opened_);
  const auto accepted = accept(id_);
  ASSERT_TRUE(accepted) << accepted.error().message;
  EXPECT_EQ(accepted->version, 2u);
}

}  // namespace
}  // namespace repositories
