// Two calls on one negotiation that meet: one call is held between its checks and its writes, or
// between two of its writes, while the other runs whole. Each pair must end as one serial order of
// the two calls leaves it, every answer true of the stores, and a call that fails must leave
// nothing behind. Both back ends run the same pairs.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "app/support/backend_fixture.hpp"
#include "app/support/marketplace_fixture.hpp"
#include "json/enumeration.hpp"
#include "pg/pool.hpp"
#include "pg/support/database_fixture.hpp"
#include "repositories/postgres/pg_audit_event_repository.hpp"
#include "repositories/postgres/pg_contact_reveal_repository.hpp"
#include "repositories/postgres/pg_lease_releaser.hpp"
#include "repositories/postgres/pg_listing_repository.hpp"
#include "repositories/postgres/pg_negotiation_repository.hpp"
#include "repositories/postgres/pg_outbox_event_repository.hpp"
#include "repositories/postgres/pg_reservation_repository.hpp"
#include "repositories/postgres/pg_seller_account_repository.hpp"
#include "services/contact_reveals.hpp"

namespace app {
namespace {

using namespace test_support;

// The store calls after (or, for a create, before) which a call can be held.
enum class Pause {
  NegotiationRead,
  NegotiationRejected,
  NegotiationCreate,
  LeaseRead,
  RevealApproved
};

// One step that runs once, in the thread of the first call to reach the pause after it was
// armed: that call waits there until the step, which runs the competing call whole, is done.
// Every call of these tests runs on the test's thread.
class Tripwire {
 public:
  void arm(Pause pause, std::function<void()> step) {
    pause_ = pause;
    step_ = std::move(step);
  }
  void reached(Pause pause) {
    if (!step_ || pause != pause_) return;
    // Disarmed first, so that the competing call passes the same pause freely.
    const std::function<void()> step = std::exchange(step_, nullptr);
    step();
  }
  bool fired() const { return !step_; }

 private:
  Pause pause_{};
  std::function<void()> step_;
};

class PausingNegotiations final : public ForwardingNegotiations {
 public:
  PausingNegotiations(std::shared_ptr<repositories::NegotiationRepository> inner,
                      std::shared_ptr<Tripwire> tripwire)
      : ForwardingNegotiations(std::move(inner)), tripwire_(std::move(tripwire)) {}

  repositories::RepositoryResult<contract::NegotiationResponse> create(
      const contract::NegotiationResponse& n, std::string_view key, std::string_view now) override {
    tripwire_->reached(Pause::NegotiationCreate);
    return inner_->create(n, key, now);
  }
  repositories::RepositoryResult<std::optional<contract::NegotiationResponse>> get(
      std::string_view id) override {
    auto found = inner_->get(id);
    tripwire_->reached(Pause::NegotiationRead);
    return found;
  }
  repositories::RepositoryResult<contract::NegotiationResponse> reject(
      std::string_view id, std::string_view key, std::string_view subject, std::string_view role,
      std::string_view now) override {
    auto rejected = inner_->reject(id, key, subject, role, now);
    tripwire_->reached(Pause::NegotiationRejected);
    return rejected;
  }

 private:
  std::shared_ptr<Tripwire> tripwire_;
};

class PausingLeases final : public ForwardingLeases {
 public:
  PausingLeases(std::shared_ptr<repositories::ReservationRepository> inner,
                std::shared_ptr<Tripwire> tripwire)
      : ForwardingLeases(std::move(inner)), tripwire_(std::move(tripwire)) {}

  repositories::RepositoryResult<std::optional<repositories::ReservationLease>> get_active_lease(
      std::string_view listing_id) override {
    auto found = inner_->get_active_lease(listing_id);
    tripwire_->reached(Pause::LeaseRead);
    return found;
  }

 private:
  std::shared_ptr<Tripwire> tripwire_;
};

class PausingReveals final : public ForwardingReveals {
 public:
  PausingReveals(std::shared_ptr<repositories::ContactRevealRepository> inner,
                 std::shared_ptr<Tripwire> tripwire)
      : ForwardingReveals(std::move(inner)), tripwire_(std::move(tripwire)) {}

  repositories::RepositoryResult<contract::ContactRevealResponse> approve(
      std::string_view reveal_id, std::string_view now) override {
    auto approved = inner_->approve(reveal_id, now);
    tripwire_->reached(Pause::RevealApproved);
    return approved;
  }

 private:
  std::shared_ptr<Tripwire> tripwire_;
};

// The audit actions and outbox topics recorded on these entities, each list sorted.
struct Trail {
  std::vector<std::string> actions;
  std::vector<std::string> topics;
};

// A back end with one active listing of the seller, its stores wrapped so that a call can be held.
struct Scene {
  services::AppState state;
  std::shared_ptr<Tripwire> tripwire = std::make_shared<Tripwire>();
  std::string listing_id;
  std::function<Trail(const std::vector<std::string>& entity_ids)> trail;

  std::string negotiation_id() const { return "neg_" + listing_id; }

  void hold_stores() {
    state.negotiation_repository =
        std::make_shared<PausingNegotiations>(state.negotiation_repository, tripwire);
    state.reservation_repository =
        std::make_shared<PausingLeases>(state.reservation_repository, tripwire);
    state.contact_reveal_repository =
        std::make_shared<PausingReveals>(state.contact_reveal_repository, tripwire);
  }
};

struct InMemory {
  static constexpr const char* kName = "InMemory";

  void start() {}

  Scene scene() {
    Backend backend = make_backend();
    Scene scene{.state = backend.state};
    scene.listing_id = backend.state.listing_repository
                           ->insert(create_request("listing-key", kSellerAccount, "Laptop"))
                           ->listing_id;
    scene.trail = [audit = backend.audit_events,
                   outbox = backend.outbox_events](const std::vector<std::string>& ids) {
      const auto named = [&](const std::string& id) {
        return std::find(ids.begin(), ids.end(), id) != ids.end();
      };
      Trail trail;
      for (const auto& e : audit->events()) {
        if (named(e.entity_id)) trail.actions.push_back(e.action);
      }
      for (const auto& e : outbox->events()) {
        if (named(e.aggregate_id)) trail.topics.push_back(e.topic);
      }
      return trail;
    };
    scene.hold_stores();
    return scene;
  }
};

struct Postgres {
  static constexpr const char* kName = "Postgres";

  // Fails the test when the database cannot be had.
  void start() {
    const std::string url = pg_test::database_url();
    ASSERT_FALSE(url.empty()) << pg_test::kNoDatabaseUrl;
    auto created = pg::Pool::create(url, {});
    ASSERT_TRUE(created) << created.error().message;
    pool = *created;
  }

  Scene scene() {
    using namespace repositories;
    const auto listings = std::make_shared<PgListingRepository>(pool);
    const auto releaser = std::make_shared<PgLeaseReleaser>(pool);
    Scene scene{
        .state = {
            .listing_repository = listings,
            .search_service = listings,
            .agent_search_service = listings,
            .idempotency_store = std::make_shared<services::IdempotencyStore>(),
            .reservation_repository = std::make_shared<PgReservationRepository>(pool, releaser),
            .contact_reveal_repository = std::make_shared<PgContactRevealRepository>(pool),
            .negotiation_repository = std::make_shared<PgNegotiationRepository>(pool),
            .audit_event_repository = std::make_shared<PgAuditEventRepository>(pool),
            .outbox_event_repository = std::make_shared<PgOutboxEventRepository>(pool),
            .seller_account_repository = std::make_shared<PgSellerAccountRepository>(pool),
            .lease_releaser = releaser,
            .operations_may_wait = true,
        }};
    const auto inserted = listings->insert(create_request(
        pg_test::unique_id("listing-key"), kSellerAccount, pg_test::unique_id("Laptop")));
    EXPECT_TRUE(inserted) << inserted.error().message;
    if (inserted) scene.listing_id = inserted->listing_id;
    scene.trail = [pool = pool](const std::vector<std::string>& ids) {
      Trail trail;
      const auto column = [&](std::string_view sql) {
        std::vector<std::string> texts;
        for (const std::string& id : ids) {
          auto rows = pool->acquire()->execute(sql, {pg::Param::text(id)});
          EXPECT_TRUE(rows) << rows.error().message;
          if (!rows) continue;
          for (int i = 0; i < rows->row_count(); ++i) {
            texts.push_back(*rows->row(i).required<std::string>("name"));
          }
        }
        return texts;
      };
      trail.actions = column("SELECT action AS name FROM audit_events WHERE entity_id = $1");
      trail.topics = column("SELECT topic AS name FROM outbox_events WHERE aggregate_id = $1");
      return trail;
    };
    scene.hold_stores();
    return scene;
  }

  std::shared_ptr<pg::Pool> pool;
};

enum class Call { Open, Offer, Accept, Reject, Reveal, Approve };

// What a call answered: "ok" and the status it reported, or the error.
struct Answer {
  bool ok = false;
  std::string text;
  bool conflict = false;
};

template <class T>
Answer answer_of(const services::AppResult<T>& result) {
  if (!result) {
    const auto* e = result.error().as_repository();
    return {.text = error_text(result.error()),
            .conflict = e != nullptr && e->kind == repositories::RepositoryErrorKind::Conflict};
  }
  if constexpr (std::is_same_v<T, contract::ContactRevealResponse>) {
    return {.ok = true, .text = "ok " + std::string(json::to_text(result->reveal_status))};
  } else {
    return {.ok = true, .text = "ok " + std::string(json::to_text(result->status))};
  }
}

Answer run(Scene& scene, Call call, std::string_view key) {
  const services::AppState& state = scene.state;
  const std::string id = scene.negotiation_id();
  switch (call) {
    case Call::Open: {
      const contract::OpenNegotiationRequest request{.listing_id = scene.listing_id,
                                                     .buyer_agent_id = std::string(kBuyerAgent),
                                                     .offer_currency = "USD",
                                                     .offer_amount = 850.0,
                                                     .idempotency_key = std::string(key)};
      return answer_of(app::open_negotiation(state, buyer_agent(), request,
                                             contract::fingerprint_text(request), kNow));
    }
    case Call::Offer: {
      const contract::SubmitOfferRequest request{
          .offer_currency = "USD", .offer_amount = 900.0, .idempotency_key = std::string(key)};
      return answer_of(
          app::submit_offer(state, seller(), id, request, offer_fingerprint(id, request), kLater));
    }
    case Call::Accept:
      return answer_of(
          app::accept_negotiation(state, seller(), id, key, key_fingerprint(id, key), kLater));
    case Call::Reject:
      return answer_of(
          app::reject_negotiation(state, seller(), id, key, key_fingerprint(id, key), kLater));
    case Call::Reveal:
      return answer_of(app::request_contact_reveal(state, buyer_agent(), id,
                                                   {.idempotency_key = std::string(key)},
                                                   key_fingerprint(id, key), kLater));
    case Call::Approve: {
      const auto reveal = state.contact_reveal_repository->get_by_negotiation(id);
      if (!reveal || !*reveal) return {.text = "no reveal to approve"};
      return answer_of(app::approve_contact_reveal(state, seller(), (*reveal)->reveal_id));
    }
  }
  return {};
}

// What the stores hold of the negotiation, in terms that do not depend on ids or times.
struct Snapshot {
  std::string negotiation = "none";
  bool leased = false;
  std::string reveal = "none";
  Trail trail;

  bool operator==(const Snapshot& other) const {
    return negotiation == other.negotiation && leased == other.leased && reveal == other.reveal &&
           trail.actions == other.trail.actions && trail.topics == other.trail.topics;
  }
};

std::string describe(const Snapshot& s) {
  std::string text = s.negotiation + ", lease " + (s.leased ? "active" : "none") + ", reveal " +
                     s.reveal + ", audit [";
  for (const auto& a : s.trail.actions) text += a + " ";
  text += "], outbox [";
  for (const auto& t : s.trail.topics) text += t + " ";
  return text + "]";
}

Snapshot snapshot(Scene& scene) {
  Snapshot s;
  const std::string id = scene.negotiation_id();
  std::vector<std::string> entities{id};
  if (const auto n = scene.state.negotiation_repository->get(id); n && *n) {
    const contract::NegotiationResponse& record = **n;
    s.negotiation = std::string(json::to_text(record.status)) + " v" +
                    std::to_string(record.version) + " latest " +
                    std::to_string(record.latest_offer_amount) + " final " +
                    (record.final_offer_amount ? std::to_string(*record.final_offer_amount) : "-");
  }
  const auto lease = scene.state.reservation_repository->get_active_lease(scene.listing_id);
  s.leased = lease && *lease;
  if (const auto r = scene.state.contact_reveal_repository->get_by_negotiation(id); r && *r) {
    s.reveal = std::string(json::to_text((*r)->reveal_status));
    entities.push_back((*r)->reveal_id);
  }
  s.trail = scene.trail(entities);
  std::sort(s.trail.actions.begin(), s.trail.actions.end());
  std::sort(s.trail.topics.begin(), s.trail.topics.end());
  return s;
}

struct Case {
  std::string_view name;
  Call held;
  Pause pause;
  Call other;
  // The scene before the two calls: the buyer's negotiation opened, and its reveal requested.
  bool opened = true;
  bool revealed = false;
};

// Every call that tests the negotiation, its lease or its reveal before it writes, held after
// its last check (or, for a reject, also after its move and before it releases the lease, and
// for an approve, after it approved the reveal and before its events), met by each call that can
// change what it checked.
constexpr std::array kCases{
    Case{"reveal held after its lease check, reject", Call::Reveal, Pause::LeaseRead, Call::Reject},
    Case{"reveal held after its lease check, accept", Call::Reveal, Pause::LeaseRead, Call::Accept},
    Case{"reveal held after its lease check, offer", Call::Reveal, Pause::LeaseRead, Call::Offer},
    Case{"reveal held after its lease check, reveal", Call::Reveal, Pause::LeaseRead, Call::Reveal},
    Case{"reject held after its check, reveal", Call::Reject, Pause::NegotiationRead, Call::Reveal},
    Case{"reject held after its check, accept", Call::Reject, Pause::NegotiationRead, Call::Accept},
    Case{"reject held before it releases the lease, reveal", Call::Reject,
         Pause::NegotiationRejected, Call::Reveal},
    Case{"reject held before it releases the lease, accept", Call::Reject,
         Pause::NegotiationRejected, Call::Accept},
    Case{"accept held after its lease check, reject", Call::Accept, Pause::LeaseRead, Call::Reject},
    Case{"accept held after its lease check, reveal", Call::Accept, Pause::LeaseRead, Call::Reveal},
    Case{"offer held after its check, reject", Call::Offer, Pause::NegotiationRead, Call::Reject},
    Case{"offer held after its check, reveal", Call::Offer, Pause::NegotiationRead, Call::Reveal},
    Case{"approve held after its reads, reject", Call::Approve, Pause::NegotiationRead,
         Call::Reject, true, true},
    Case{"approve held after its reads, reveal", Call::Approve, Pause::NegotiationRead,
         Call::Reveal, true, true},
    Case{"approve held after it approves, reveal", Call::Approve, Pause::RevealApproved,
         Call::Reveal, true, true},
    Case{"open held before it stores the negotiation, open", Call::Open, Pause::NegotiationCreate,
         Call::Open, false},
};

// The answers of the held and the other call (absent when it did not run) and the end state.
struct Outcome {
  std::optional<Answer> held;
  std::optional<Answer> other;
  Snapshot state;
};

template <class Backend>
Scene prepared(Backend& backend, const Case& c) {
  Scene scene = backend.scene();
  if (c.opened) {
    EXPECT_TRUE(run(scene, Call::Open, "open-first").ok);
  }
  if (c.revealed) {
    EXPECT_TRUE(run(scene, Call::Reveal, "reveal-first").ok);
  }
  return scene;
}

// The calls one after the other, in the order given, each under its own key.
template <class Backend>
Outcome serial(Backend& backend, const Case& c, bool held_first, bool with_held, bool with_other) {
  Scene scene = prepared(backend, c);
  Outcome outcome;
  if (held_first && with_held) outcome.held = run(scene, c.held, "held");
  if (with_other) outcome.other = run(scene, c.other, "other");
  if (!held_first && with_held) outcome.held = run(scene, c.held, "held");
  outcome.state = snapshot(scene);
  return outcome;
}

bool same_answer(const std::optional<Answer>& a, const std::optional<Answer>& b) {
  return a.has_value() == b.has_value() && (!a || a->text == b->text);
}

// The end state of two calls that met must be one that the calls that succeeded leave when they
// run one after the other, with the same answers; a call that failed must have failed as a
// conflict.
template <class Backend>
void expect_a_serial_order(Backend& backend, const Case& c, const Outcome& got) {
  ASSERT_TRUE(got.held && got.other);
  SCOPED_TRACE("held: " + got.held->text + "; other: " + got.other->text +
               "; state: " + describe(got.state));
  ASSERT_TRUE(got.held->ok || got.other->ok);
  EXPECT_TRUE(got.held->ok || got.held->conflict);
  EXPECT_TRUE(got.other->ok || got.other->conflict);

  std::vector<Outcome> orders;
  if (got.held->ok && got.other->ok) {
    orders.push_back(serial(backend, c, true, true, true));
    orders.push_back(serial(backend, c, false, true, true));
  } else {
    orders.push_back(serial(backend, c, true, got.held->ok, got.other->ok));
  }
  const auto ok_only = [](const std::optional<Answer>& a) { return a && a->ok ? a : std::nullopt; };
  const bool found = std::any_of(orders.begin(), orders.end(), [&](const Outcome& order) {
    return order.state == got.state && same_answer(ok_only(order.held), ok_only(got.held)) &&
           same_answer(ok_only(order.other), ok_only(got.other));
  });
  EXPECT_TRUE(found) << "no serial order leaves this; the first gives "
                     << describe(orders[0].state);
}

template <class Backend>
class InterleavedCalls : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(backend_.start()); }

  Backend backend_;
};

struct BackendName {
  template <class Backend>
  static std::string GetName(int) {
    return Backend::kName;
  }
};

using Backends = ::testing::Types<InMemory, Postgres>;
TYPED_TEST_SUITE(InterleavedCalls, Backends, BackendName);

TYPED_TEST(InterleavedCalls, EndAsOneSerialOrderLeavesThem) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Scene scene = prepared(this->backend_, c);
    Outcome got;
    scene.tripwire->arm(c.pause, [&] { got.other = run(scene, c.other, "other"); });
    got.held = run(scene, c.held, "held");
    EXPECT_TRUE(scene.tripwire->fired()) << "the held call never reached its pause";
    got.state = snapshot(scene);
    expect_a_serial_order(this->backend_, c, got);
  }
}

// On PostgreSQL, as a client would meet it: another session holds a lock on outbox_events, a
// table that every call writes last, so the held call waits there while the other call of the
// same negotiation runs (and fails at once or waits there too); then the lock goes.
class CallsMeetingOnALock : public pg_test::DatabaseTest {
 protected:
  // The sessions of the calls under test that wait for a lock that the session `holder_pid`
  // holds; other test processes may wait on it too.
  std::int64_t waiting_on(std::int32_t holder_pid) {
    auto connection = helper_pool().acquire();
    EXPECT_TRUE(connection) << connection.error().message;
    if (!connection) return -1;
    const auto result = connection->execute(
        "SELECT count(*)::int8 AS n FROM pg_stat_activity "
        "WHERE $1 = ANY(pg_blocking_pids(pid)) AND application_name = $2",
        {pg::Param::int4(holder_pid), pg::Param::text(application_name_)});
    EXPECT_TRUE(result) << result.error().message;
    return result ? result->row(0).required<std::int64_t>("n").value_or(-1) : -1;
  }

  // Waits up to 10 s until `done` or until `count` sessions wait on `holder_pid`.
  bool wait_until(std::int32_t holder_pid, std::int64_t count, const std::atomic<bool>& done) {
    for (int attempt = 0; attempt < 500; ++attempt) {
      if (done || waiting_on(holder_pid) >= count) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  // Runs the case's held call into the lock, then its other call, then lets the lock go.
  void meet_on_the_outbox_lock(const Case& c) {
    Postgres backend{.pool = make_pool({}, application_name_)};
    Scene scene = prepared(backend, c);

    auto holder = helper_pool().acquire();
    ASSERT_TRUE(holder) << holder.error().message;
    ASSERT_TRUE(holder->execute("BEGIN", {}));
    ASSERT_TRUE(holder->execute("LOCK TABLE outbox_events IN SHARE ROW EXCLUSIVE MODE", {}));
    const std::int32_t holder_pid = backend_pid(*holder);

    Outcome got;
    std::atomic<bool> held_done{false};
    std::atomic<bool> other_done{false};
    {
      std::jthread held([&] {
        got.held = run(scene, c.held, "held");
        held_done = true;
      });
      EXPECT_TRUE(wait_until(holder_pid, 1, held_done));
      EXPECT_FALSE(held_done) << "the held call did not wait for the lock";
      std::jthread other([&] {
        got.other = run(scene, c.other, "other");
        other_done = true;
      });
      EXPECT_TRUE(wait_until(holder_pid, 2, other_done));
      EXPECT_TRUE(holder->execute("ROLLBACK", {}));
    }
    got.state = snapshot(scene);
    expect_a_serial_order(backend, c, got);
  }

  const std::string application_name_ = pg_test::unique_id("calls-meeting");
};

TEST_F(CallsMeetingOnALock, RevealWaitingOnTheOutboxAndARejectEndInOneSerialOrder) {
  meet_on_the_outbox_lock(
      {"reveal waiting on the outbox, reject", Call::Reveal, Pause::LeaseRead, Call::Reject});
}

// The approve waits after it approved the reveal; a request under a new key finds it approved.
TEST_F(CallsMeetingOnALock, ApproveWaitingOnTheOutboxAndARevealEndInOneSerialOrder) {
  meet_on_the_outbox_lock({"approve waiting on the outbox, reveal", Call::Approve,
                           Pause::RevealApproved, Call::Reveal, true, true});
}

}  // namespace
}  // namespace app
