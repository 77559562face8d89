/*
 * Turns a libpq result in text format into typed C++ values, one column at a time. A read starts
 * in Row::optional, which finds the column by name, lets the Reader of the requested type accept
 * or refuse the column's SQL type, sets NULL aside and only then decodes the text; Row::required
 * adds the refusal of NULL. Failures come back as Expected errors that name the column. A Row
 * holds a plain pointer to the result, which Result owns and clears.
 */
#include "pg/result.hpp"

#include <libpq-fe.h>

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <limits>

#include "json/parse.hpp"
#include "json/value.hpp"
#include "pg/param.hpp"

namespace pg {
namespace {

// Only words the type errors; the Readers decide what can be read. So numeric and date have names
// here though no Reader accepts them, and an unlisted type gives an empty view.
std::string_view sql_type_name(unsigned type) {
  switch (type) {
    case 16:
      return "boolean";
    case 17:
      return "bytea";
    case 19:
      return "name";
    case 20:
      return "bigint";
    case 21:
      return "smallint";
    case 23:
      return "integer";
    case 25:
      return "text";
    case 114:
      return "json";
    case 700:
      return "real";
    case 701:
      return "double precision";
    case 1042:
      return "character";
    case 1043:
      return "character varying";
    case 1082:
      return "date";
    case 1114:
      return "timestamp without time zone";
    case 1184:
      return "timestamp with time zone";
    case 1700:
      return "numeric";
    case 2950:
      return "uuid";
    case 3802:
      return "jsonb";
    default:
      return {};
  }
}

// An unlisted type is shown by its number, as in "type oid 600". citext ends up here too, since
// its OID is not fixed across databases.
std::string type_text(unsigned type) {
  const std::string_view name = sql_type_name(type);
  return name.empty() ? "type oid " + std::to_string(type) : std::string(name);
}

std::string quoted(std::string_view column) {
  std::string text = "column \"";
  text += column;
  text += '"';
  return text;
}

// How each readable type is accepted and decoded from PostgreSQL's text form.
template <class T>
struct Reader;

template <>
struct Reader<std::string> {
  static constexpr std::string_view name = "text";
  // PostgreSQL assigns the OID of citext when the extension is created, so it is passed in rather
  // than compared with a constant; 0 stands for a database without it and must match no column.
  static bool accepts(unsigned type, unsigned citext) {
    return type == static_cast<unsigned>(Oid::kText) ||
           type == static_cast<unsigned>(Oid::kVarchar) ||
           type == static_cast<unsigned>(Oid::kBpchar) ||
           type == static_cast<unsigned>(Oid::kName) || (citext != 0 && type == citext);
  }
  [[nodiscard]] static Expected<std::string> decode(std::string_view text, std::string_view) {
    return std::string(text);
  }
};

template <class Int>
[[nodiscard]] Expected<Int> decode_integer(std::string_view text, std::string_view column,
                                           std::string_view type) {
  Int value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first character it cannot use and still reports success, so the end is
  // checked as well: "12x" fails by its end, "2147483648" read as 32 bits fails by its range
  // error, and an empty text fails too.
  if (error != std::errc{} || end != text.data() + text.size()) {
    return std::unexpected(
        Error{quoted(column) + " holds a value that cannot be decoded as " + std::string(type)});
  }
  return value;
}

template <>
struct Reader<std::int64_t> {
  static constexpr std::string_view name = "bigint";
  // Only the exact width is accepted, with no widening: an integer column read as std::int64_t is
  // a type error, so the query has to cast it.
  static bool accepts(unsigned type, unsigned) { return type == static_cast<unsigned>(Oid::kInt8); }
  [[nodiscard]] static Expected<std::int64_t> decode(std::string_view text,
                                                     std::string_view column) {
    return decode_integer<std::int64_t>(text, column, name);
  }
};

template <>
struct Reader<std::int32_t> {
  static constexpr std::string_view name = "integer";
  static bool accepts(unsigned type, unsigned) { return type == static_cast<unsigned>(Oid::kInt4); }
  [[nodiscard]] static Expected<std::int32_t> decode(std::string_view text,
                                                     std::string_view column) {
    return decode_integer<std::int32_t>(text, column, name);
  }
};

template <>
struct Reader<double> {
  static constexpr std::string_view name = "double precision";
  static bool accepts(unsigned type, unsigned) {
    return type == static_cast<unsigned>(Oid::kFloat8);
  }
  [[nodiscard]] static Expected<double> decode(std::string_view text, std::string_view column) {
    // PostgreSQL's spellings of the values that have no digits, matched before the number parser
    // sees the text.
    if (text == "NaN") return std::numeric_limits<double>::quiet_NaN();
    if (text == "Infinity") return std::numeric_limits<double>::infinity();
    if (text == "-Infinity") return -std::numeric_limits<double>::infinity();
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size()) {
      return std::unexpected(
          Error{quoted(column) + " holds a value that cannot be decoded as double precision"});
    }
    return value;
  }
};

template <>
struct Reader<bool> {
  static constexpr std::string_view name = "boolean";
  static bool accepts(unsigned type, unsigned) { return type == static_cast<unsigned>(Oid::kBool); }
  [[nodiscard]] static Expected<bool> decode(std::string_view text, std::string_view column) {
    // PostgreSQL sends a boolean as a single letter, so even the word "true" is an error here.
    if (text == "t") return true;
    if (text == "f") return false;
    return std::unexpected(
        Error{quoted(column) + " holds a value that cannot be decoded as boolean"});
  }
};

template <>
struct Reader<json::Value> {
  static constexpr std::string_view name = "json";
  // Both types arrive as JSON text, so one parser serves them.
  static bool accepts(unsigned type, unsigned) {
    return type == static_cast<unsigned>(Oid::kJson) || type == static_cast<unsigned>(Oid::kJsonb);
  }
  [[nodiscard]] static Expected<json::Value> decode(std::string_view text,
                                                    std::string_view column) {
    auto value = json::parse(text);
    if (!value) {
      return std::unexpected(
          Error{quoted(column) + " holds JSON that cannot be read: " + value.error().text()});
    }
    return std::move(*value);
  }
};

}  // namespace

void Result::Free::operator()(pg_result* result) const { PQclear(result); }

Result::Result(pg_result* result, unsigned citext_type)
    : result_(result), citext_type_(citext_type) {}

// A null result counts as having no rows, which also keeps first_row() from building a Row on it.
int Result::row_count() const { return result_ ? PQntuples(result_.get()) : 0; }

long Result::affected_rows() const {
  if (!result_) return 0;
  // libpq gives the count as text, empty for a command that has none: "INSERT 0 1" yields 1,
  // "BEGIN" yields 0.
  const char* tuples = PQcmdTuples(result_.get());
  return tuples[0] == '\0' ? 0 : std::strtol(tuples, nullptr, 10);
}

// The view points into the result's memory and must not be used after the Result is gone.
std::string_view Result::command_tag() const {
  return result_ ? std::string_view(PQcmdStatus(result_.get())) : std::string_view();
}

// The index is passed on unchecked; it must lie between 0 and row_count() - 1.
Row Result::row(int index) const { return Row(result_.get(), index, citext_type_); }

std::optional<Row> Result::first_row() const {
  if (row_count() == 0) return std::nullopt;
  return row(0);
}

template <class T>
Expected<std::optional<T>> Row::optional(std::string_view column) const {
  const std::string name(column);
  // Quoted, so that the name is matched exactly rather than folded to lower case.
  const int field = PQfnumber(result_, ('"' + name + '"').c_str());
  if (field < 0) return std::unexpected(Error{"no " + quoted(column) + " in the result"});
  const unsigned type = PQftype(result_, field);
  // Checked before NULL, so a column of the wrong type fails on every row, not only on those that
  // hold a value.
  if (!Reader<T>::accepts(type, citext_type_)) {
    return std::unexpected(Error{quoted(column) + " of SQL type " + type_text(type) +
                                 " cannot be read as " + std::string(Reader<T>::name)});
  }
  // libpq returns an empty string for a NULL too, so only this test tells NULL from an empty text.
  if (PQgetisnull(result_, index_, field)) return std::optional<T>{};
  const std::string_view text(PQgetvalue(result_, index_, field),
                              static_cast<std::size_t>(PQgetlength(result_, index_, field)));
  auto value = Reader<T>::decode(text, column);
  if (!value) return std::unexpected(std::move(value.error()));
  return std::optional<T>(std::move(*value));
}

template <class T>
Expected<T> Row::required(std::string_view column) const {
  // The outer layer says whether the read worked, the inner one whether there was a value; hence
  // the double dereference at the end.
  auto value = optional<T>(column);
  if (!value) return std::unexpected(std::move(value.error()));
  if (!*value)
    return std::unexpected(Error{quoted(column) + " is NULL, where a value is required"});
  return std::move(**value);
}

// The templates are defined in this source file, so other files can link only the types
// instantiated here. A new readable type needs a Reader and a line in both groups; lenient relies
// on the optional one.
template Expected<std::string> Row::required<std::string>(std::string_view) const;
template Expected<double> Row::required<double>(std::string_view) const;
template Expected<std::int64_t> Row::required<std::int64_t>(std::string_view) const;
template Expected<std::int32_t> Row::required<std::int32_t>(std::string_view) const;
template Expected<bool> Row::required<bool>(std::string_view) const;
template Expected<json::Value> Row::required<json::Value>(std::string_view) const;
template Expected<std::optional<std::string>> Row::optional<std::string>(std::string_view) const;
template Expected<std::optional<double>> Row::optional<double>(std::string_view) const;
template Expected<std::optional<std::int64_t>> Row::optional<std::int64_t>(std::string_view) const;
template Expected<std::optional<std::int32_t>> Row::optional<std::int32_t>(std::string_view) const;
template Expected<std::optional<bool>> Row::optional<bool>(std::string_view) const;
template Expected<std::optional<json::Value>> Row::optional<json::Value>(std::string_view) const;

}  // namespace pg
