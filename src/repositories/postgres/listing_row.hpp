#pragma once
// Listings in PostgreSQL. A listing's columns are described once, in one table (listing_row.cpp):
// its own row in `listings`, its seller's row in `seller_accounts` and its service and property
// rows. That table gives the INSERT texts and their parameters, the select list that get and
// search share, and the mapping of one selected row to a listing summary.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "contract/enumerations.hpp"
#include "contract/listing_summary.hpp"
#include "contract/requests.hpp"
#include "pg/param.hpp"
#include "pg/result.hpp"
#include "repositories/repository_error.hpp"

namespace repositories {

// The rows a listing is stored in. The system writes the listing's own three; the seller's row
// is only read.
enum class ListingTable : std::uint8_t {
  kListings,
  kServiceListings,
  kPropertyListings,
  kSellerAccounts,
};

// A listing being written: its new id and the request that carries its payload.
struct ListingWrite {
  std::string_view listing_id;
  const contract::CreateListingRequest& request;
};

// The INSERT of the listing's row in `table` (not the seller's); the service and property rows
// lead with the listing's id.
const std::string& listing_insert_text(ListingTable table);

// The parameters of that INSERT, in the order of its columns.
std::vector<pg::Param> listing_insert_params(ListingTable table, const ListingWrite& write);

// The select list shared by get and search: the listing, its seller's name, rating and
// verification, and its service and property rows. The price, the rating and the verification
// time are selected as text, so that any numeric and timestamp types of the tables read.
const std::string& listing_select_list();

// The join of the row that `table` (any but kListings) holds for the listing `l`, under the
// alias the select list reads it by: " LEFT JOIN seller_accounts s ON l.owner_id = s.owner_id"
// and the like.
std::string_view listing_join(ListingTable table);

// The same row looked up on its own for each listing `l` before it, under the same alias:
// " LEFT JOIN LATERAL (SELECT * FROM seller_accounts s WHERE l.owner_id = s.owner_id OFFSET 0)
// s ON true" and the like. OFFSET 0 keeps the planner from making it a join again, which for a
// few hundred listings it did as a hash join that reads every row of the table.
std::string_view listing_lookup_join(ListingTable table);

// "listings l" with the joins of its seller's, service and property rows, in that order.
const std::string& listing_tables();

// The enumeration's JSON text without quotes ("laptop", "active", ...).
template <json::Enumeration E>
std::string_view enum_to_sql_text(E value) {
  return json::to_text(value);
}

// Reads the columns by name. Required columns (ids, title, price, location, pictures,
// description, status, version, owner) fail the mapping with Storage; the seller, coordinate,
// service and property columns and the listing type are read leniently, a failure giving
// absent (and "product" for the listing type). Category and condition are kept for products
// only. The reads go in a fixed order of their own, not the columns' order: the first failing
// read decides the error.
[[nodiscard]] RepositoryResult<contract::ListingSummary> listing_from_row(const pg::Row& row);

}  // namespace repositories
