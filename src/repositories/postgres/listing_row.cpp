#include "repositories/postgres/listing_row.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <numeric>
#include <optional>
#include <utility>

#include "json/record.hpp"
#include "repositories/postgres/row_reader.hpp"
#include "repositories/postgres/statement_text.hpp"
#include "repositories/postgres/storage_error.hpp"

namespace repositories {
namespace {

// One selected row on its way to a summary. The status is kept apart until every read is done.
struct ListingRead {
  explicit ListingRead(const pg::Row& selected) : row(selected), reader(selected) {}

  const pg::Row& row;
  RowReader reader;
  contract::ListingSummary summary;
  std::optional<contract::ListingStatus> status;

  contract::ListingPayload& listing() { return summary.listing; }
};

struct ListingColumn {
  ListingTable table;
  std::string_view name;
  // Its value in an INSERT; none for the seller's columns, which the system never writes.
  pg::Param (*bind)(const ListingWrite&) = nullptr;
  // Its read into the summary, given the column's name; none for a column that is only written.
  void (*read)(ListingRead&, std::string_view) = nullptr;
  // The place of the read among all reads: the first failing read decides the mapping's error.
  int read_step = 0;
  // The type the statements select it as, under its own name ("TEXT"); empty: as stored.
  std::string_view selected_as = {};
  bool key_word = false;  // written in double quotes
};

const contract::ListingPayload& payload(const ListingWrite& write) { return write.request.listing; }

template <class E>
pg::Param enum_param(const std::optional<E>& value) {
  return value ? pg::Param::text(enum_to_sql_text(*value)) : pg::Param::null(pg::Oid::kText);
}

template <class E>
std::optional<E> parse_exactly(const std::optional<std::string>& text) {
  return text ? json::from_text<E>(*text) : std::nullopt;
}

std::optional<std::vector<std::string>> qualifications_from_json(
    const std::optional<json::Value>& value) {
  if (!value || !value->is_array()) return std::nullopt;
  std::vector<std::string> texts;
  for (const json::Value& item : value->as_array()) {
    if (!item.is_string()) return std::nullopt;
    texts.push_back(item.as_string());
  }
  return texts;
}

// An optional text column read by the enumeration's JSON reader.
template <class E>
void read_enumeration(ListingRead& r, std::string_view column, std::optional<E>& out) {
  std::optional<std::string> text;
  if (r.reader.optional(column, text)) r.reader.enumeration(std::move(text), out);
}

using enum ListingTable;

// Listed in the order of the statements' columns.
constexpr ListingColumn kColumns[] = {
    {kListings, "listing_id", [](const ListingWrite& w) { return pg::Param::text(w.listing_id); },
     [](ListingRead& r, std::string_view c) { r.reader.required(c, r.summary.listing_id); }, 1},
    {kListings, "owner_id",
     [](const ListingWrite& w) { return pg::Param::text(payload(w).owner_id); },
     [](ListingRead& r, std::string_view c) { r.reader.required(c, r.listing().owner_id); }, 41},
    {kListings, "schema_version",
     [](const ListingWrite& w) { return pg::Param::text(payload(w).schema_version); },
     [](ListingRead& r, std::string_view c) { r.reader.required(c, r.listing().schema_version); },
     3},
    {kListings, "category", [](const ListingWrite& w) { return enum_param(payload(w).category); },
     [](ListingRead& r, std::string_view c) { read_enumeration(r, c, r.listing().category); }, 4},
    {kListings, "product_name",
     [](const ListingWrite& w) { return pg::Param::text(payload(w).title); },
     [](ListingRead& r, std::string_view c) { r.reader.required(c, r.listing().title); }, 5},
    {kListings,
     "condition",
     [](const ListingWrite& w) { return enum_param(payload(w).condition); },
     [](ListingRead& r, std::string_view c) { read_enumeration(r, c, r.listing().condition); },
     6,
     {},
     true},
    {kListings, "price_currency",
     [](const ListingWrite& w) { return pg::Param::text(payload(w).price.currency); },
     [](ListingRead& r, std::string_view c) { r.reader.required(c, r.listing().price.currency); },
     7},
    {kListings, "price_amount",
     [](const ListingWrite& w) { return pg::Param::float8(payload(w).price.amount); },
     [](ListingRead& r, std::string_view c) {
       std::string text;
       if (!r.reader.required(c, text)) return;
       auto amount = parse_float_text(text);
       if (!amount) {
         r.reader.fail(std::move(amount.error()));
         return;
       }
       r.listing().price.amount = *amount;
     },
     8, "TEXT"},
    {kListings, "country_code",
     [](const ListingWrite& w) { return pg::Param::text(payload(w).location.country_code); },
     [](ListingRead& r, std::string_view c) {
       r.reader.required(c, r.listing().location.country_code);
     },
     9},
    {kListings, "country_name",
     [](const ListingWrite& w) { return pg::Param::text(payload(w).location.country_name); },
     [](ListingRead& r, std::string_view c) {
       r.reader.required(c, r.listing().location.country_name);
     },
     10},
    {kListings, "city",
     [](const ListingWrite& w) { return pg::Param::text(payload(w).location.city); },
     [](ListingRead& r, std::string_view c) { r.reader.required(c, r.listing().location.city); },
     11},
    {kListings, "picture_urls",
     [](const ListingWrite& w) {
       return pg::Param::jsonb(json::to_value(payload(w).picture_urls));
     },
     [](ListingRead& r, std::string_view c) {
       json::Value pictures;
       if (!r.reader.required(c, pictures)) return;
       auto urls = json::read<std::vector<std::string>>(std::move(pictures));
       if (!urls) {
         r.reader.fail(RepositoryError::storage(
             "column \"picture_urls\" holds JSON that is not an array of texts: " + urls.error()));
         return;
       }
       r.listing().picture_urls = std::move(*urls);
     },
     12},
    {kListings, "description",
     [](const ListingWrite& w) { return pg::Param::text(payload(w).description); },
     [](ListingRead& r, std::string_view c) { r.reader.required(c, r.listing().description); }, 13},
    {kListings, "attributes",
     [](const ListingWrite& w) {
       return pg::Param::jsonb(payload(w).attributes.value_or(json::Value()));
     },
     [](ListingRead& r, std::string_view c) { r.reader.optional(c, r.listing().attributes); }, 14},
    {kListings, "status",
     [](const ListingWrite&) {
       return pg::Param::text(enum_to_sql_text(contract::ListingStatus::Active));
     },
     [](ListingRead& r, std::string_view c) {
       std::string text;
       if (r.reader.required(c, text)) r.reader.enumeration(std::move(text), r.status);
     },
     2},
    {kListings, "version", [](const ListingWrite&) { return pg::Param::int8(std::int64_t{1}); },
     [](ListingRead& r, std::string_view) {
       if (r.reader.failed()) return;
       auto version = read_version(r.row);
       if (!version) {
         r.reader.fail(std::move(version.error()));
         return;
       }
       r.summary.version = *version;
     },
     15},
    {kListings, "create_idempotency_key",
     [](const ListingWrite& w) { return pg::Param::text(w.request.idempotency_key); }},
    {kListings, "sku", [](const ListingWrite& w) { return pg::Param::text(payload(w).sku); },
     [](ListingRead& r, std::string_view c) { r.reader.optional(c, r.listing().sku); }, 16},
    // The unsigned quantity is stored with the same bits in a signed column.
    {kListings, "quantity",
     [](const ListingWrite& w) {
       const auto quantity = payload(w).quantity;
       return pg::Param::int4(quantity ? std::optional(static_cast<std::int32_t>(*quantity))
                                       : std::nullopt);
     },
     [](ListingRead& r, std::string_view c) {
       std::optional<std::int32_t> quantity;
       if (r.reader.optional(c, quantity) && quantity) {
         r.listing().quantity = static_cast<std::uint32_t>(*quantity);
       }
     },
     17},
    {kListings, "shipping_info",
     [](const ListingWrite& w) {
       const auto& shipping = payload(w).shipping_info;
       return pg::Param::jsonb(shipping ? std::optional(json::to_value(*shipping)) : std::nullopt);
     },
     [](ListingRead& r, std::string_view c) {
       std::optional<json::Value> shipping;
       if (r.reader.optional(c, shipping) && shipping) {
         r.listing().shipping_info = contract::shipping_info_from_json(std::move(*shipping));
       }
     },
     18},
    {kListings, "condition_details",
     [](const ListingWrite& w) { return pg::Param::text(payload(w).condition_details); },
     [](ListingRead& r, std::string_view c) {
       r.reader.optional(c, r.listing().condition_details);
     },
     19},
    {kListings, "seller_notes",
     [](const ListingWrite& w) { return pg::Param::text(payload(w).seller_notes); },
     [](ListingRead& r, std::string_view c) { r.reader.optional(c, r.listing().seller_notes); },
     20},
    {kListings, "listing_type",
     [](const ListingWrite& w) {
       return pg::Param::text(enum_to_sql_text(payload(w).listing_type));
     },
     [](ListingRead& r, std::string_view c) {
       const std::string type = r.row.lenient<std::string>(c).value_or("product");
       r.listing().listing_type = type == "service"    ? contract::ListingType::Service
                                  : type == "property" ? contract::ListingType::Property
                                                       : contract::ListingType::Product;
     },
     21},
    {kListings, "latitude",
     [](const ListingWrite& w) { return pg::Param::float8(payload(w).location.latitude); },
     [](ListingRead& r, std::string_view c) {
       r.listing().location.latitude = r.row.lenient<double>(c);
     },
     25},
    {kListings, "longitude",
     [](const ListingWrite& w) { return pg::Param::float8(payload(w).location.longitude); },
     [](ListingRead& r, std::string_view c) {
       r.listing().location.longitude = r.row.lenient<double>(c);
     },
     26},
    {kListings, "geolocation_opt_out",
     [](const ListingWrite& w) {
       return pg::Param::boolean(payload(w).location.geolocation_opt_out);
     },
     [](ListingRead& r, std::string_view c) {
       r.listing().location.geolocation_opt_out = r.row.lenient<bool>(c);
     },
     27},

    {kSellerAccounts, "display_name", nullptr,
     [](ListingRead& r, std::string_view c) {
       r.summary.seller_name = r.row.lenient<std::string>(c);
     },
     22},
    {kSellerAccounts, "seller_rating", nullptr,
     [](ListingRead& r, std::string_view c) {
       if (const auto rating = r.row.lenient<std::string>(c)) {
         if (const auto parsed = parse_float_text(*rating)) r.summary.seller_rating = *parsed;
       }
     },
     23, "TEXT"},
    {kSellerAccounts, "verified_at", nullptr,
     [](ListingRead& r, std::string_view c) {
       r.summary.seller_verified = r.row.lenient<std::string>(c).has_value();
     },
     24, "TEXT"},

    {kServiceListings, "service_type",
     [](const ListingWrite& w) { return enum_param(payload(w).service_type); },
     [](ListingRead& r, std::string_view c) {
       r.listing().service_type =
           parse_exactly<contract::ServiceType>(r.row.lenient<std::string>(c));
     },
     28},
    {kServiceListings, "hourly_rate",
     [](const ListingWrite& w) { return pg::Param::float8(payload(w).hourly_rate); },
     [](ListingRead& r, std::string_view c) { r.listing().hourly_rate = r.row.lenient<double>(c); },
     29},
    {kServiceListings, "project_rate",
     [](const ListingWrite& w) { return pg::Param::float8(payload(w).project_rate); },
     [](ListingRead& r, std::string_view c) {
       r.listing().project_rate = r.row.lenient<double>(c);
     },
     30},
    {kServiceListings, "qualifications",
     [](const ListingWrite& w) {
       const auto& qualifications = payload(w).qualifications;
       return pg::Param::jsonb(qualifications ? std::optional(json::to_value(*qualifications))
                                              : std::nullopt);
     },
     [](ListingRead& r, std::string_view c) {
       r.listing().qualifications = qualifications_from_json(r.row.lenient<json::Value>(c));
     },
     31},
    {kServiceListings, "service_radius_km",
     [](const ListingWrite& w) { return pg::Param::int4(payload(w).service_radius_km); },
     [](ListingRead& r, std::string_view c) {
       r.listing().service_radius_km = r.row.lenient<std::int32_t>(c);
     },
     32},

    {kPropertyListings, "property_transaction_type",
     [](const ListingWrite& w) { return enum_param(payload(w).property_transaction_type); },
     [](ListingRead& r, std::string_view c) {
       r.listing().property_transaction_type =
           parse_exactly<contract::PropertyTransactionType>(r.row.lenient<std::string>(c));
     },
     33},
    {kPropertyListings, "property_sub_type",
     [](const ListingWrite& w) { return enum_param(payload(w).property_sub_type); },
     [](ListingRead& r, std::string_view c) {
       r.listing().property_sub_type =
           parse_exactly<contract::PropertySubType>(r.row.lenient<std::string>(c));
     },
     34},
    {kPropertyListings, "area_sqm",
     [](const ListingWrite& w) { return pg::Param::float8(payload(w).area_sqm); },
     [](ListingRead& r, std::string_view c) { r.listing().area_sqm = r.row.lenient<double>(c); },
     35},
    {kPropertyListings, "bedrooms",
     [](const ListingWrite& w) { return pg::Param::int4(payload(w).bedrooms); },
     [](ListingRead& r, std::string_view c) {
       r.listing().bedrooms = r.row.lenient<std::int32_t>(c);
     },
     36},
    {kPropertyListings, "bathrooms",
     [](const ListingWrite& w) { return pg::Param::int4(payload(w).bathrooms); },
     [](ListingRead& r, std::string_view c) {
       r.listing().bathrooms = r.row.lenient<std::int32_t>(c);
     },
     37},
    {kPropertyListings, "year_built",
     [](const ListingWrite& w) { return pg::Param::int4(payload(w).year_built); },
     [](ListingRead& r, std::string_view c) {
       r.listing().year_built = r.row.lenient<std::int32_t>(c);
     },
     38},
    {kPropertyListings, "lot_size_sqm",
     [](const ListingWrite& w) { return pg::Param::float8(payload(w).lot_size_sqm); },
     [](ListingRead& r, std::string_view c) {
       r.listing().lot_size_sqm = r.row.lenient<double>(c);
     },
     39},
    {kPropertyListings, "zoning",
     [](const ListingWrite& w) { return pg::Param::text(payload(w).zoning); },
     [](ListingRead& r, std::string_view c) { r.listing().zoning = r.row.lenient<std::string>(c); },
     40},
};

constexpr const ListingColumn& kListingIdColumn = kColumns[0];

// The columns that the mapping reads, in the order it reads them.
constexpr auto kReadOrder = [] {
  std::array<const ListingColumn*, std::size(kColumns)> order{};
  std::size_t count = 0;
  for (const ListingColumn& column : kColumns) {
    if (column.read != nullptr) order[count++] = &column;
  }
  std::sort(
      order.begin(), order.begin() + count,
      [](const ListingColumn* a, const ListingColumn* b) { return a->read_step < b->read_step; });
  return std::pair{order, count};
}();

std::string_view table_name(ListingTable table) {
  switch (table) {
    case kListings:
      return "listings";
    case kServiceListings:
      return "service_listings";
    case kPropertyListings:
      return "property_listings";
    case kSellerAccounts:
      return "seller_accounts";
  }
  return {};
}

// The alias that the statements' joins give the table (see kListingTables).
std::string_view table_alias(ListingTable table) {
  switch (table) {
    case kListings:
      return "l";
    case kServiceListings:
      return "sl";
    case kPropertyListings:
      return "pl";
    case kSellerAccounts:
      return "s";
  }
  return {};
}

std::string column_text(const ListingColumn& column) {
  if (!column.key_word) return std::string(column.name);
  return "\"" + std::string(column.name) + "\"";
}

// The columns of the INSERT into `table`: the service and property rows lead with the listing's
// id, which the listing's own row holds among its columns.
std::vector<const ListingColumn*> inserted_columns(ListingTable table) {
  std::vector<const ListingColumn*> columns;
  if (table != kListings) columns.push_back(&kListingIdColumn);
  for (const ListingColumn& column : kColumns) {
    if (column.table == table && column.bind != nullptr) columns.push_back(&column);
  }
  return columns;
}

std::string insert_text(ListingTable table) {
  std::string names;
  std::string placeholders;
  int position = 0;
  for (const ListingColumn* column : inserted_columns(table)) {
    if (position > 0) {
      names += ", ";
      placeholders += ", ";
    }
    names += column_text(*column);
    placeholders += "$" + std::to_string(++position);
  }
  return join_clauses(
      {"INSERT INTO", table_name(table), "(" + names + ")", "VALUES", "(" + placeholders + ")"},
      ' ');
}

std::string select_list() {
  std::string list;
  for (const ListingColumn& column : kColumns) {
    if (column.read == nullptr) continue;
    if (!list.empty()) list += ", ";
    list += table_alias(column.table);
    list += '.';
    list += column_text(column);
    if (!column.selected_as.empty()) {
      list.append("::").append(column.selected_as).append(" AS ").append(column.name);
    }
  }
  return list;
}

}  // namespace

const std::string& listing_insert_text(ListingTable table) {
  static const std::array<std::string, 3> texts = {
      insert_text(kListings), insert_text(kServiceListings), insert_text(kPropertyListings)};
  return texts[static_cast<std::size_t>(table)];
}

std::vector<pg::Param> listing_insert_params(ListingTable table, const ListingWrite& write) {
  std::vector<pg::Param> params;
  for (const ListingColumn* column : inserted_columns(table)) params.push_back(column->bind(write));
  return params;
}

const std::string& listing_select_list() {
  static const std::string list = select_list();
  return list;
}

RepositoryResult<contract::ListingSummary> listing_from_row(const pg::Row& row) {
  ListingRead read(row);
  const auto& [order, count] = kReadOrder;
  for (std::size_t i = 0; i < count && !read.reader.failed(); ++i) {
    order[i]->read(read, order[i]->name);
  }
  if (read.reader.failed()) return std::unexpected(read.reader.take_error());

  read.summary.status = *read.status;
  contract::ListingPayload& listing = read.listing();
  if (listing.listing_type != contract::ListingType::Product) {
    listing.category.reset();
    listing.condition.reset();
  }
  return std::move(read.summary);
}

}  // namespace repositories
