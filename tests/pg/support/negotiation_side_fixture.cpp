/*
 * Sets up and inspects the rows that tests of the negotiation-side stores work on. The store under
 * test gets pool_, while the fixture's own statements go through the separate helper pool, so they
 * see only what the store has committed. Members report trouble as test failures; the free
 * functions take the pool to write on, so tests outside this fixture can use them too.
 */
#include "pg/support/negotiation_side_fixture.hpp"

namespace pg_test {

void NegotiationSideTest::SetUp() {
  DatabaseTest::SetUp();
  // A fatal assertion leaves only the function it stands in, so without this check the set-up
  // would go on to build a pool from an empty URL.
  if (HasFatalFailure()) return;
  pool_ = make_pool();
  ASSERT_NE(pool_, nullptr);
}

pg::Result NegotiationSideTest::run(std::string_view sql, std::initializer_list<pg::Param> params) {
  auto connection = helper_pool().acquire();
  if (!connection) {
    // ASSERT macros need a void function, so the failure is recorded without stopping and the
    // caller goes on with an empty result.
    ADD_FAILURE() << connection.error().message;
    return pg::Result(nullptr, 0);
  }
  auto result = connection->execute(sql, params);
  if (!result) {
    ADD_FAILURE() << sql << ": " << result.error().message;
    return pg::Result(nullptr, 0);
  }
  return std::move(*result);
}

std::optional<std::string> NegotiationSideTest::text_of(std::string_view sql,
                                                        std::initializer_list<pg::Param> params,
                                                        std::string_view column) {
  const pg::Result result = run(sql, params);
  const auto row = result.first_row();
  // No row is a normal answer and fails nothing; a column that cannot be read as text does fail
  // the test. A NULL passes that check and comes back as the empty optional inside value.
  if (!row) return std::nullopt;
  auto value = row->optional<std::string>(column);
  if (!value) {
    ADD_FAILURE() << value.error().message;
    return std::nullopt;
  }
  return *value;
}

void NegotiationSideTest::insert_listing(const std::string& listing_id) {
  // The qualifier is needed: a bare insert_listing would find this member, which hides the free
  // function.
  pg_test::insert_listing(helper_pool(), listing_id);
}

namespace {

// Returns void so that ASSERT can be used. A failure ends this function alone; the test calling an
// insert helper continues unless it checks HasFatalFailure.
void execute(pg::Pool& pool, std::string_view sql, std::initializer_list<pg::Param> params) {
  auto connection = pool.acquire();
  ASSERT_TRUE(connection) << connection.error().message;
  const auto result = connection->execute(sql, params);
  ASSERT_TRUE(result) << sql << ": " << result.error().message;
}

}  // namespace

void insert_listing(pg::Pool& pool, const std::string& listing_id) {
  execute(pool,
          "INSERT INTO listings (listing_id, owner_id, schema_version, product_name, "
          "price_currency, price_amount, country_code, country_name, city, picture_urls, "
          "description, status, version, create_idempotency_key, listing_type) VALUES ($1, "
          "'owner-1', '1.0', 'Laptop', 'EUR', 1000, 'DE', 'Germany', 'Berlin', '[]', 'A laptop', "
          "'active', 1, 'create-key', 'product')",
          {pg::Param::text(listing_id)});
}

// The lease id is new on each call, but a second active lease on one listing is still refused by
// the table's unique key. expires_at equals created_at, so the expiry time has already come when a
// later statement compares it with now().
void insert_lease(pg::Pool& pool, const std::string& negotiation_id, const std::string& listing_id,
                  std::string_view status) {
  execute(pool,
          "INSERT INTO reservation_leases (lease_id, negotiation_id, listing_id, reserved_by, "
          "status, expires_at, created_at, updated_at) VALUES ($1, $2, $3, 'agent-1', $4, now(), "
          "now(), now())",
          {pg::Param::text(unique_id("lease")), pg::Param::text(negotiation_id),
           pg::Param::text(listing_id), pg::Param::text(status)});
}

// Writes no lease, though the status is reserved; a test that needs one adds it with insert_lease.
void insert_negotiation(pg::Pool& pool, const std::string& negotiation_id,
                        const std::string& listing_id) {
  execute(pool,
          "INSERT INTO negotiations (negotiation_id, listing_id, buyer_agent_id, status, "
          "offer_currency, latest_offer_amount, offer_history, version, open_idempotency_key, "
          "created_at, updated_at) VALUES ($1, $2, 'agent-1', 'reserved', 'USD', 850, '[]', 1, "
          "'open-key', now(), now())",
          {pg::Param::text(negotiation_id), pg::Param::text(listing_id)});
}

std::shared_ptr<pg::Pool> unreachable_pool() {
  // Port 1 on the loopback refuses at once, which the pool retries until its time-out.
  auto pool = pg::Pool::create("postgresql://postgres@127.0.0.1:1/marketplace_test", {});
  // Creating the pool is expected to succeed even with no server there; the failure shows only
  // when a connection is acquired.
  EXPECT_TRUE(pool) << pool.error().message;
  return pool ? *pool : nullptr;
}

}  // namespace pg_test
