#pragma once
// Tests of the negotiation-side stores: a pool for the store under test, and statements that
// set the scene and look at the rows it wrote.

#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "pg/param.hpp"
#include "pg/pool.hpp"
#include "pg/result.hpp"
#include "pg/support/database_fixture.hpp"

namespace pg_test {

class NegotiationSideTest : public DatabaseTest {
 protected:
  void SetUp() override;

  // Runs one statement on the helper pool; a failure fails the test and gives no rows.
  pg::Result run(std::string_view sql, std::initializer_list<pg::Param> params = {});

  // One column of the statement's first row read as text; absent when there is no row or the
  // value is NULL.
  std::optional<std::string> text_of(std::string_view sql, std::initializer_list<pg::Param> params,
                                     std::string_view column);

  // A product listing row with this id; the lease store leases only listings that exist.
  void insert_listing(const std::string& listing_id);

  std::shared_ptr<pg::Pool> pool_;
};

// A product listing row with this id, written on `pool`.
void insert_listing(pg::Pool& pool, const std::string& listing_id);

// A lease row of the negotiation on the listing (which need not exist), written on `pool`.
void insert_lease(pg::Pool& pool, const std::string& negotiation_id, const std::string& listing_id,
                  std::string_view status);

// A reserved negotiation at version 1 on the listing (which need not exist), with no offers,
// written on `pool`.
void insert_negotiation(pg::Pool& pool, const std::string& negotiation_id,
                        const std::string& listing_id);

// A pool whose server never answers: every call that takes a connection from it waits the whole
// acquire time-out (30 s) before it fails. A call that returns at once did no database work.
std::shared_ptr<pg::Pool> unreachable_pool();

}  // namespace pg_test
