#include "repositories/postgres/pg_listing_repository.hpp"

#include <utility>
#include <vector>

#include "json/record.hpp"
#include "pg/transaction.hpp"
#include "repositories/listing_paging.hpp"
#include "repositories/postgres/listing_row.hpp"
#include "repositories/postgres/listing_search_query.hpp"
#include "repositories/postgres/listing_search_run.hpp"
#include "repositories/postgres/pool_statement.hpp"
#include "repositories/postgres/row_reader.hpp"
#include "repositories/postgres/statement_text.hpp"
#include "repositories/postgres/storage_error.hpp"
#include "text/uuid.hpp"

namespace repositories {
namespace {

const std::string& fetch_listing_text() {
  static const std::string text = join_clauses(
      {"SELECT", listing_select_list(), "FROM", listing_tables(), "WHERE l.listing_id = $1"}, ' ');
  return text;
}

// A service listing, or any listing that carries service members, keeps them in its own row.
bool has_service_row(const contract::ListingPayload& listing) {
  return listing.listing_type == contract::ListingType::Service || listing.service_type ||
         listing.hourly_rate || listing.project_rate || listing.qualifications ||
         listing.service_radius_km;
}

bool has_property_row(const contract::ListingPayload& listing) {
  return listing.listing_type == contract::ListingType::Property ||
         listing.property_transaction_type || listing.property_sub_type || listing.area_sqm ||
         listing.bedrooms || listing.bathrooms || listing.year_built || listing.lot_size_sqm ||
         listing.zoning;
}

// The listing's INSERT, and with it the count of the listing on its owner's seller account, as
// the seller-account store's look-up by owner and increment would make it.
const std::string& counted_listing_insert_text() {
  static const std::string text =
      "WITH listing AS (" + listing_insert_text(ListingTable::kListings) +
      " RETURNING owner_id) UPDATE seller_accounts SET listings_created = listings_created + 1, "
      "updated_at = now() WHERE seller_account_id = (SELECT a.seller_account_id FROM "
      "seller_accounts AS a JOIN listing ON a.owner_id = listing.owner_id LIMIT 1)";
  return text;
}

// Runs the listing's statements: one INSERT on its own, or in one transaction with the
// service and property rows; `counted`, the listing's INSERT also counts it.
[[nodiscard]] RepositoryResult<void> write_listing(pg::Pool& pool, const std::string& listing_id,
                                                   const contract::CreateListingRequest& request,
                                                   bool counted) {
  const auto insert_text = [&](ListingTable table) -> const std::string& {
    return counted && table == ListingTable::kListings ? counted_listing_insert_text()
                                                       : listing_insert_text(table);
  };
  const ListingWrite write{listing_id, request};
  const auto inserted = [](const pg::Expected<pg::Result>& result) -> RepositoryResult<void> {
    if (!result) return std::unexpected(storage_error(result.error()));
    return {};
  };
  std::vector<ListingTable> tables{ListingTable::kListings};
  if (has_service_row(request.listing)) tables.push_back(ListingTable::kServiceListings);
  if (has_property_row(request.listing)) tables.push_back(ListingTable::kPropertyListings);
  if (tables.size() == 1) {
    return inserted(execute_on_pool(pool, insert_text(ListingTable::kListings),
                                    listing_insert_params(ListingTable::kListings, write)));
  }
  return run_transaction(pool, [&](pg::Transaction& transaction) -> RepositoryResult<void> {
    for (const ListingTable table : tables) {
      auto row =
          inserted(transaction.execute(insert_text(table), listing_insert_params(table, write)));
      if (!row) return row;
    }
    if (const auto committed = transaction.commit(); !committed) {
      return std::unexpected(storage_error(committed.error()));
    }
    return {};
  });
}

}  // namespace

std::string new_pg_listing_id() {
  std::string id = "lst_" + text::new_uuid_v4();
  std::erase(id, '-');
  return id;
}

PgListingRepository::PgListingRepository(std::shared_ptr<pg::Pool> pool,
                                         std::chrono::steady_clock::duration near_me_recheck,
                                         NearMeWinners::Clock clock)
    : pool_(std::move(pool)),
      near_me_recheck_(near_me_recheck),
      clock_(std::move(clock)),
      near_me_winners_(clock_) {}

RepositoryResult<contract::ListingSummary> PgListingRepository::insert(
    const contract::CreateListingRequest& request) {
  return store(request, false);
}

RepositoryResult<contract::ListingSummary> PgListingRepository::insert_counted(
    const contract::CreateListingRequest& request, SellerAccountRepository& /*accounts*/) {
  return store(request, true);
}

RepositoryResult<contract::ListingSummary> PgListingRepository::store(
    const contract::CreateListingRequest& request, bool counted) {
  // Drawn once, before any run: a run of the transaction lost to a schema change runs again
  // with the same listing id.
  const std::string listing_id = new_pg_listing_id();
  if (auto written = write_listing(*pool_, listing_id, request, counted); !written) {
    return std::unexpected(std::move(written.error()));
  }
  contract::ListingSummary summary;
  summary.listing_id = listing_id;
  summary.status = contract::ListingStatus::Active;
  summary.version = 1;
  summary.listing = request.listing;
  return summary;
}

RepositoryResult<std::optional<contract::ListingSummary>> PgListingRepository::get(
    std::string_view listing_id) {
  return first_record(execute_on_pool(*pool_, fetch_listing_text(), {pg::Param::text(listing_id)}),
                      listing_from_row);
}

RepositoryResult<NearMeIndex> PgListingRepository::near_me_index() {
  const std::chrono::steady_clock::rep now = clock_().time_since_epoch().count();
  if (const int known = near_me_index_.load(std::memory_order_relaxed); known != 0) {
    std::chrono::steady_clock::rep asked = near_me_asked_at_.load(std::memory_order_relaxed);
    const bool fresh = std::chrono::steady_clock::duration(now - asked) < near_me_recheck_ &&
                       !near_me_stale_.load(std::memory_order_relaxed);
    // One search asks again; the others go on with the answer they have.
    if (fresh || !near_me_asked_at_.compare_exchange_strong(asked, now)) {
      return static_cast<NearMeIndex>(known - 1);
    }
  }
  near_me_stale_.store(false, std::memory_order_relaxed);
  near_me_asked_at_.store(now, std::memory_order_relaxed);
  const auto index = detect_near_me_index(*pool_);
  if (index) near_me_index_.store(static_cast<int>(*index) + 1, std::memory_order_relaxed);
  return index;
}

RepositoryResult<NearMeIndex> detect_near_me_index(pg::Pool& pool) {
  // The statements name the listings table as the database resolves it, through the search
  // path. Without a usable index of positions on that table the nearest-first statement would
  // compute the distance of every listing, where the boxes read only those around the caller;
  // an index still being built concurrently is not yet valid. The index must hold only the
  // coordinates within their ranges: a NaN one, which another program may store, fails every
  // nearest-first read of a GiST index that holds it (and a write to an SP-GiST one).
  const auto result = execute_on_pool(
      pool,
      "SELECT EXISTS (SELECT 1 FROM pg_index i JOIN pg_class c ON c.oid = i.indexrelid JOIN "
      "pg_am a ON a.oid = c.relam WHERE i.indrelid = to_regclass('listings') AND i.indisvalid "
      "AND a.amname IN ('spgist', 'gist') AND pg_get_indexdef(i.indexrelid, 1, false) = "
      "'point(longitude, latitude)' AND pg_get_expr(i.indpred, i.indrelid) = $1) AS positions",
      {pg::Param::text("(((latitude >= ('-90'::integer)::double precision) AND (latitude <= "
                       "(90)::double precision)) AND ((longitude >= ('-180'::integer)::double "
                       "precision) AND (longitude <= (180)::double precision)))")});
  if (!result) return std::unexpected(storage_error(result.error()));
  const auto positions = result->row(0).required<bool>("positions");
  if (!positions) return std::unexpected(storage_error(positions.error()));
  return *positions ? NearMeIndex::kPositions : NearMeIndex::kCoordinateBoxes;
}

RepositoryResult<contract::SearchResponse> PgListingRepository::search(
    const contract::SearchRequest& request) {
  NearMeIndex index = NearMeIndex::kCoordinateBoxes;
  if (asks_near_me(request)) {
    const auto offered = near_me_index();
    if (!offered) return std::unexpected(offered.error());
    index = *offered;
  }
  auto ranked = run_listing_search_query(*pool_, request, index, near_me_winners_);
  if (!ranked) {
    // A statement that failed may have met a schema that changed under it, the index among it.
    near_me_stale_.store(true, std::memory_order_relaxed);
    return std::unexpected(std::move(ranked.error()));
  }
  return page_ranked_listings(std::move(*ranked), request, kPostgresPageSizes);
}

}  // namespace repositories
