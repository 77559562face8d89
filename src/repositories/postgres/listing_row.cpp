/*
 * Turns a listing into INSERT statements and a selected row back into a summary, both driven by
 * the constexpr table kColumns. The INSERT texts and their parameters walk the same filtered list
 * of columns, which keeps each placeholder's number in step with its parameter. The select list
 * walks the same table, and listing_from_row finds each value by column name, running the reads in
 * the order that kReadOrder sorts at compile time. Table aliases tie the select list to the joins,
 * so both take them from table_alias. Statement texts are built on first use and kept in function
 * statics, so the returned references and views stay valid while the program runs.
 */
#include "repositories/postgres/listing_row.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <type_traits>
#include <utility>

#include "json/record.hpp"
#include "repositories/postgres/row_reader.hpp"
#include "repositories/postgres/statement_text.hpp"
#include "repositories/postgres/storage_error.hpp"

namespace repositories {
namespace {

// One selected row on its way to a summary. The status is kept apart until every read is done.
struct ListingRead {
  // Keeps a reference to the row, which must therefore outlive this object.
  explicit ListingRead(const pg::Row& selected) : row(selected), reader(selected) {}

  const pg::Row& row;
  // Carries the failure that listing_from_row checks between reads. Lenient reads go to `row`
  // directly, so what they cannot read leaves no failure here.
  RowReader reader;
  contract::ListingSummary summary;
  // Empty until the read of step 2 has run; dereferenced only once no read has failed.
  std::optional<contract::ListingStatus> status;

  contract::ListingPayload& listing() { return summary.listing; }
};

// Plain function pointers let the table be constexpr. `read` and `read_step` must be given
// together: the select list goes by the first and the mapping's order by the second, so a column
// with just one of them would be selected and never read, or read without being selected.
struct ListingColumn {
  ListingTable table;
  std::string_view name;
  // Its value in an INSERT; none for the seller's columns, which the system never writes.
  pg::Param (*bind)(const ListingWrite&) = nullptr;
  // Its read into the summary, given the column's name; none for a column that is only written.
  void (*read)(ListingRead&, std::string_view) = nullptr;
  // The place of the read among all reads, from 1 (0 with no read): the first failing read
  // decides the mapping's error.
  int read_step = 0;
  // The type the statements select it as, under its own name ("TEXT"); empty: as stored.
  std::string_view selected_as = {};
  bool key_word = false;  // written in double quotes
};

const contract::ListingPayload& payload(const ListingWrite& write) { return write.request.listing; }

// No text and a text that names no value both give none, so a lenient enumeration column cannot
// fail the mapping.
template <class E>
std::optional<E> parse_exactly(const std::optional<std::string>& text) {
  return text ? json::from_text<E>(*text) : std::nullopt;
}

// All or nothing: ["a", 1] gives none rather than ["a"], while an empty array gives an empty list,
// which differs from none.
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

// A payload member, reached through its path of member pointers.
template <auto... Path, class Payload>
auto& member(Payload& listing) {
  // The fold applies the pointers from left to right: &P::location, &L::city becomes
  // listing.location.city. Payload is deduced with its constness, so the same path serves the
  // const request and the summary being filled.
  return (listing.*....*Path);
}

// The overloads choose the parameter's PostgreSQL type from the member's C++ type, so bind_member
// needs nothing but the path. Giving a member another type in the contract can thus change the
// type its column is written with.
pg::Param param_of(const std::string& value) { return pg::Param::text(value); }
pg::Param param_of(const std::optional<std::string>& value) { return pg::Param::text(value); }
pg::Param param_of(double value) { return pg::Param::float8(value); }
pg::Param param_of(std::optional<double> value) { return pg::Param::float8(value); }
pg::Param param_of(std::optional<std::int32_t> value) { return pg::Param::int4(value); }
pg::Param param_of(std::optional<bool> value) { return pg::Param::boolean(value); }
template <json::Enumeration E>
pg::Param param_of(E value) {
  return pg::Param::text(enum_to_sql_text(value));
}
template <json::Enumeration E>
pg::Param param_of(const std::optional<E>& value) {
  // The null carries the text type, the same as a value that is present.
  return value ? param_of(*value) : pg::Param::null(pg::Oid::kText);
}

// How a payload member's column is read.
enum class Read : std::uint8_t {
  kRequired,
  kOptional,            // NULL: absent
  kLenient,             // any failure: absent
  kEnumeration,         // optional text, then the enumeration's JSON reader
  kLenientEnumeration,  // lenient text naming a value exactly, else absent
};

// The branches must be `if constexpr`: Member::value_type exists for the optional members but not
// for a plain double, so each instantiation may compile just its own branch.
template <Read kind, auto... Path>
void read_member(ListingRead& r, std::string_view column) {
  auto& out = member<Path...>(r.listing());
  using Member = std::remove_cvref_t<decltype(out)>;
  if constexpr (kind == Read::kRequired) {
    r.reader.required(column, out);
  } else if constexpr (kind == Read::kOptional) {
    r.reader.optional(column, out);
  } else if constexpr (kind == Read::kLenient) {
    out = r.row.lenient<typename Member::value_type>(column);
  } else if constexpr (kind == Read::kEnumeration) {
    std::optional<std::string> text;
    // The enumeration is parsed only after the text was read; otherwise the reader already holds
    // the failure to report.
    if (r.reader.optional(column, text)) r.reader.enumeration(std::move(text), out);
  } else {
    // The text is read from the row and not through the reader, so neither a bad column nor an
    // unknown name stops the mapping.
    out = parse_exactly<typename Member::value_type>(r.row.lenient<std::string>(column));
  }
}

template <auto... Path>
pg::Param bind_member(const ListingWrite& write) {
  return param_of(member<Path...>(payload(write)));
}

// The column of a payload member that the system writes and reads as it is.
template <Read kind, auto... Path>
constexpr ListingColumn payload_column(ListingTable table, std::string_view name, int read_step,
                                       bool key_word = false) {
  // Both functions are instantiated from one path, so a column cannot be written from one member
  // and read into another. The empty braces are selected_as: these columns are selected as stored.
  return {table, name, &bind_member<Path...>, &read_member<kind, Path...>, read_step, {}, key_word};
}

using enum ListingTable;
using enum Read;
using P = contract::ListingPayload;
using L = contract::ListingLocation;

// Listed in the order of the statements' columns.
constexpr ListingColumn kColumns[] = {
    {kListings, "listing_id", [](const ListingWrite& w) { return pg::Param::text(w.listing_id); },
     [](ListingRead& r, std::string_view c) { r.reader.required(c, r.summary.listing_id); }, 1},
    payload_column<kRequired, &P::owner_id>(kListings, "owner_id", 41),
    payload_column<kRequired, &P::schema_version>(kListings, "schema_version", 3),
    payload_column<kEnumeration, &P::category>(kListings, "category", 4),
    payload_column<kRequired, &P::title>(kListings, "product_name", 5),
    payload_column<kEnumeration, &P::condition>(kListings, "condition", 6, true),
    payload_column<kRequired, &P::price, &contract::Price::currency>(kListings, "price_currency",
                                                                     7),
    {kListings, "price_amount", &bind_member<&P::price, &contract::Price::amount>,
     [](ListingRead& r, std::string_view c) {
       std::string text;
       // On failure the reader already holds the error, so the function just returns and the
       // mapping's loop stops.
       if (!r.reader.required(c, text)) return;
       auto amount = parse_float_text(text);
       if (!amount) {
         // Read functions return nothing, so an error found outside the reader has to be handed to
         // it; otherwise the mapping would go on with the price unset.
         r.reader.fail(std::move(amount.error()));
         return;
       }
       r.listing().price.amount = *amount;
     },
     8, "TEXT"},
    payload_column<kRequired, &P::location, &L::country_code>(kListings, "country_code", 9),
    payload_column<kRequired, &P::location, &L::country_name>(kListings, "country_name", 10),
    payload_column<kRequired, &P::location, &L::city>(kListings, "city", 11),
    {kListings, "picture_urls",
     [](const ListingWrite& w) {
       return pg::Param::jsonb(json::to_value(payload(w).picture_urls));
     },
     [](ListingRead& r, std::string_view c) {
       json::Value pictures;
       if (!r.reader.required(c, pictures)) return;
       // Read in two steps, first as any JSON and then as an array of texts, so that JSON of the
       // wrong shape gets an error naming the column. Unlike qualifications, a malformed list here
       // fails the whole mapping.
       auto urls = json::read<std::vector<std::string>>(std::move(pictures));
       if (!urls) {
         r.reader.fail(RepositoryError::storage(
             "column \"picture_urls\" holds JSON that is not an array of texts: " + urls.error()));
         return;
       }
       r.listing().picture_urls = std::move(*urls);
     },
     12},
    payload_column<kRequired, &P::description>(kListings, "description", 13),
    // Written as the JSON null when absent, and read back as that.
    {kListings, "attributes",
     [](const ListingWrite& w) {
       return pg::Param::jsonb(payload(w).attributes.value_or(json::Value()));
     },
     &read_member<kOptional, &P::attributes>, 14},
    {kListings, "status",
     [](const ListingWrite&) { return param_of(contract::ListingStatus::Active); },
     [](ListingRead& r, std::string_view c) {
       std::string text;
       // Goes to r.status and not to the summary, whose own status is set at the end of
       // listing_from_row.
       if (r.reader.required(c, text)) r.reader.enumeration(std::move(text), r.status);
     },
     2},
    {kListings, "version", [](const ListingWrite&) { return pg::Param::int8(std::int64_t{1}); },
     [](ListingRead& r, std::string_view) {
       // read_version takes the row itself, so the column's name goes unused here; the entry's
       // name still serves the INSERT and the select list.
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
    payload_column<kOptional, &P::sku>(kListings, "sku", 16),
    // The unsigned quantity is stored with the same bits in a signed column.
    {kListings, "quantity",
     [](const ListingWrite& w) {
       const auto quantity = payload(w).quantity;
       // A quantity above 2147483647 is stored as a negative number: 3000000000 becomes
       // -1294967296, and the cast back on reading restores it. SQL that compares or sorts this
       // column sees the negative number.
       return pg::Param::int4(quantity ? std::optional(static_cast<std::int32_t>(*quantity))
                                       : std::nullopt);
     },
     [](ListingRead& r, std::string_view c) {
       std::optional<std::int32_t> quantity;
       // A successful read may still leave the quantity empty, for NULL, so the value is tested
       // before it is dereferenced.
       if (r.reader.optional(c, quantity) && quantity) {
         r.listing().quantity = static_cast<std::uint32_t>(*quantity);
       }
     },
     17},
    {kListings, "shipping_info",
     [](const ListingWrite& w) {
       const auto& shipping = payload(w).shipping_info;
       // The value is wrapped in an optional so that both branches of the conditional share one
       // type.
       return pg::Param::jsonb(shipping ? std::optional(json::to_value(*shipping)) : std::nullopt);
     },
     [](ListingRead& r, std::string_view c) {
       std::optional<json::Value> shipping;
       if (r.reader.optional(c, shipping) && shipping) {
         // The conversion reports nothing to the reader, so only the read of the JSON column
         // itself can fail the mapping here.
         r.listing().shipping_info = contract::shipping_info_from_json(std::move(*shipping));
       }
     },
     18},
    payload_column<kOptional, &P::condition_details>(kListings, "condition_details", 19),
    payload_column<kOptional, &P::seller_notes>(kListings, "seller_notes", 20),
    // Any text but "service" and "property", or none, is a product.
    {kListings, "listing_type", &bind_member<&P::listing_type>,
     [](ListingRead& r, std::string_view c) {
       // An unknown type counts as a product here, and so keeps its category and condition in
       // listing_from_row, which clears them for the other two types.
       const std::string type = r.row.lenient<std::string>(c).value_or("product");
       r.listing().listing_type = type == "service"    ? contract::ListingType::Service
                                  : type == "property" ? contract::ListingType::Property
                                                       : contract::ListingType::Product;
     },
     21},
    payload_column<kLenient, &P::location, &L::latitude>(kListings, "latitude", 25),
    payload_column<kLenient, &P::location, &L::longitude>(kListings, "longitude", 26),
    payload_column<kLenient, &P::location, &L::geolocation_opt_out>(kListings,
                                                                    "geolocation_opt_out", 27),

    {kSellerAccounts, "display_name", nullptr,
     [](ListingRead& r, std::string_view c) {
       // The seller's row comes from a LEFT JOIN and may be missing; its columns are then NULL,
       // which the lenient read turns into an absent name.
       r.summary.seller_name = r.row.lenient<std::string>(c);
     },
     22},
    {kSellerAccounts, "seller_rating", nullptr,
     [](ListingRead& r, std::string_view c) {
       if (const auto rating = r.row.lenient<std::string>(c)) {
         // A missing rating and one that does not parse both leave the summary's rating untouched.
         if (const auto parsed = parse_float_text(*rating)) r.summary.seller_rating = *parsed;
       }
     },
     23, "TEXT"},
    {kSellerAccounts, "verified_at", nullptr,
     [](ListingRead& r, std::string_view c) {
       // Only the presence of a time counts: its text is never parsed, so its format does not
       // matter.
       r.summary.seller_verified = r.row.lenient<std::string>(c).has_value();
     },
     24, "TEXT"},

    payload_column<kLenientEnumeration, &P::service_type>(kServiceListings, "service_type", 28),
    payload_column<kLenient, &P::hourly_rate>(kServiceListings, "hourly_rate", 29),
    payload_column<kLenient, &P::project_rate>(kServiceListings, "project_rate", 30),
    {kServiceListings, "qualifications",
     [](const ListingWrite& w) {
       const auto& qualifications = payload(w).qualifications;
       return pg::Param::jsonb(qualifications ? std::optional(json::to_value(*qualifications))
                                              : std::nullopt);
     },
     [](ListingRead& r, std::string_view c) {
       // A column that cannot be read and JSON of the wrong shape both end as absent
       // qualifications.
       r.listing().qualifications = qualifications_from_json(r.row.lenient<json::Value>(c));
     },
     31},
    payload_column<kLenient, &P::service_radius_km>(kServiceListings, "service_radius_km", 32),

    payload_column<kLenientEnumeration, &P::property_transaction_type>(
        kPropertyListings, "property_transaction_type", 33),
    payload_column<kLenientEnumeration, &P::property_sub_type>(kPropertyListings,
                                                               "property_sub_type", 34),
    payload_column<kLenient, &P::area_sqm>(kPropertyListings, "area_sqm", 35),
    payload_column<kLenient, &P::bedrooms>(kPropertyListings, "bedrooms", 36),
    payload_column<kLenient, &P::bathrooms>(kPropertyListings, "bathrooms", 37),
    payload_column<kLenient, &P::year_built>(kPropertyListings, "year_built", 38),
    payload_column<kLenient, &P::lot_size_sqm>(kPropertyListings, "lot_size_sqm", 39),
    payload_column<kLenient, &P::zoning>(kPropertyListings, "zoning", 40),
};

// Relies on listing_id being the first entry of kColumns. If another entry came first, the service
// and property INSERTs would lead with that column instead of their key.
constexpr const ListingColumn& kListingIdColumn = kColumns[0];

// The columns that the mapping reads, in the order it reads them.
constexpr auto kReadOrder = [] {
  // Sized for every column, though written-only ones take no place; `count` tells how many entries
  // are filled. The pointers after them are null and must not be followed.
  std::array<const ListingColumn*, std::size(kColumns)> order{};
  std::size_t count = 0;
  for (const ListingColumn& column : kColumns) {
    if (column.read_step > 0) order[count++] = &column;
  }
  // The steps must be distinct, since std::sort leaves the order of equal ones open. For example
  // owner_id stands second in the table but has step 41, the last: a row with both a bad title
  // (step 5) and a bad owner reports the title.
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
  // Reached only for a value outside the enumeration. With no default case, compilers can warn
  // when a new table is missing from the switch.
  return {};
}

// The alias that the statements' joins give the table (see listing_join).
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

// Quotes the name for use in SQL text only; the reads look the column up by its bare name.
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
    // The test of `bind` leaves out columns that are only read, so callers may call it without
    // checking for null.
    if (column.table == table && column.bind != nullptr) columns.push_back(&column);
  }
  return columns;
}

std::string insert_text(ListingTable table) {
  std::string names;
  std::string placeholders;
  // Counts the columns written so far, which also tells whether a comma is due. It is raised
  // before it is printed, so numbering starts at $1: for the service row listing_id is $1,
  // service_type $2 and service_radius_km, the last, $6.
  int position = 0;
  for (const ListingColumn* column : inserted_columns(table)) {
    if (position > 0) {
      names += ", ";
      placeholders += ", ";
    }
    names += column_text(*column);
    placeholders += '$';
    placeholders += std::to_string(++position);
  }
  return join_clauses(
      {"INSERT INTO", table_name(table), "(" + names + ")", "VALUES", "(" + placeholders + ")"},
      ' ');
}

// The mapping finds values by bare column name, so the names of the read columns must differ
// across all four tables. That is why listing_id is selected from `l` alone, although the service
// and property rows have one too.
std::string select_list() {
  std::string list;
  for (const ListingColumn& column : kColumns) {
    // Skips create_idempotency_key, which is written but never read back.
    if (column.read == nullptr) continue;
    if (!list.empty()) list += ", ";
    list += table_alias(column.table);
    list += '.';
    list += column_text(column);
    if (!column.selected_as.empty()) {
      // Gives for example l.price_amount::TEXT AS price_amount, so that the cast column keeps the
      // name its read asks for.
      list.append("::").append(column.selected_as).append(" AS ").append(column.name);
    }
  }
  return list;
}

}  // namespace

const std::string& listing_insert_text(ListingTable table) {
  static const std::array<std::string, 3> texts = {
      insert_text(kListings), insert_text(kServiceListings), insert_text(kPropertyListings)};
  // The enumerator is the index, so the texts above must stand in the enumeration's order.
  // kSellerAccounts, with index 3, lies past the end and must not be passed.
  return texts[static_cast<std::size_t>(table)];
}

std::vector<pg::Param> listing_insert_params(ListingTable table, const ListingWrite& write) {
  std::vector<pg::Param> params;
  // Walks the same list as insert_text, so the n-th parameter belongs to $n. A column added to
  // kColumns reaches both without a change here.
  for (const ListingColumn* column : inserted_columns(table)) params.push_back(column->bind(write));
  return params;
}

namespace {

// listing_join(table), or listing_lookup_join(table) when `lookup`.
std::string join_text(ListingTable table, bool lookup) {
  // A seller is shared by the listings of one owner and is found by owner_id; the service and
  // property rows are keyed by the listing itself.
  const std::string_view key = table == kSellerAccounts ? "owner_id" : "listing_id";
  const std::string alias(table_alias(table));
  const std::string on =
      join_clauses({"l." + std::string(key), "=", alias + "." + std::string(key)}, ' ');
  // The leading space lets the text be appended straight after "listings l" or another join. LEFT
  // JOIN keeps a listing that has no row in the table, such as a product without a service row.
  if (!lookup) return " " + join_clauses({"LEFT JOIN", table_name(table), alias, "ON", on}, ' ');
  // The alias appears twice: inside it names the table for the WHERE, outside it names the
  // subquery's result, so the select list works unchanged with either form of join. The match is
  // already made inside, hence ON true.
  return " " + join_clauses({"LEFT JOIN LATERAL (SELECT * FROM", table_name(table), alias, "WHERE",
                             on, "OFFSET 0)", alias, "ON true"},
                            ' ');
}

// The join texts of each joined table, the plain ones or the lookups.
const std::array<std::string, 4>& join_texts(bool lookup) {
  static const auto texts = [] {
    // First index 0 for the plain joins and 1 for the lookups, then the table. The place of
    // kListings stays an empty string, since the listing is what the others are joined to.
    std::array<std::array<std::string, 4>, 2> made;
    for (const ListingTable table : {kSellerAccounts, kServiceListings, kPropertyListings}) {
      made[0][static_cast<std::size_t>(table)] = join_text(table, false);
      made[1][static_cast<std::size_t>(table)] = join_text(table, true);
    }
    return made;
  }();
  return texts[lookup ? 1 : 0];
}

}  // namespace

std::string_view listing_join(ListingTable table) {
  // The view points into the static texts of join_texts, so it may be kept and appended later.
  return join_texts(false)[static_cast<std::size_t>(table)];
}

std::string_view listing_lookup_join(ListingTable table) {
  return join_texts(true)[static_cast<std::size_t>(table)];
}

const std::string& listing_tables() {
  static const std::string tables = "listings l" + std::string(listing_join(kSellerAccounts)) +
                                    std::string(listing_join(kServiceListings)) +
                                    std::string(listing_join(kPropertyListings));
  return tables;
}

const std::string& listing_select_list() {
  static const std::string list = select_list();
  return list;
}

RepositoryResult<contract::ListingSummary> listing_from_row(const pg::Row& row) {
  ListingRead read(row);
  const auto& [order, count] = kReadOrder;
  // Stops at the first failed read, so the error returned is that of the lowest failing step and
  // later reads never replace it.
  for (std::size_t i = 0; i < count && !read.reader.failed(); ++i) {
    order[i]->read(read, order[i]->name);
  }
  if (read.reader.failed()) return std::unexpected(read.reader.take_error());

  // Safe to dereference only after the check above, since a failed read may have left the status
  // empty.
  read.summary.status = *read.status;
  contract::ListingPayload& listing = read.listing();
  // Done after the loop because the listing type is read at step 21, after category (4) and
  // condition (6). A failed read of either therefore still ends the mapping, even for a service or
  // a property that would drop the value.
  if (listing.listing_type != contract::ListingType::Product) {
    listing.category.reset();
    listing.condition.reset();
  }
  // A member of a local object is not moved implicitly; without std::move the whole summary would
  // be copied.
  return std::move(read.summary);
}

}  // namespace repositories
