#pragma once
// The reads that the PostgreSQL row mappers share: a reader that keeps the first failure of a
// row's columns, and the record of a statement's first row.

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "json/record.hpp"
#include "pg/result.hpp"
#include "repositories/postgres/storage_error.hpp"
#include "repositories/repository_error.hpp"

namespace repositories {

// Reads the rest of the row in order; the first failure is kept and ends the mapping.
class RowReader {
 public:
  explicit RowReader(const pg::Row& row) : row_(row) {}

  template <class T>
  bool required(std::string_view column, T& out) {
    if (failed()) return false;
    auto value = row_.required<T>(column);
    if (!value) return fail(storage_error(value.error()));
    out = std::move(*value);
    return true;
  }

  template <class T>
  bool optional(std::string_view column, std::optional<T>& out) {
    if (failed()) return false;
    auto value = row_.optional<T>(column);
    if (!value) return fail(storage_error(value.error()));
    out = std::move(*value);
    return true;
  }

  // A stored enumeration text, read by the enumeration's JSON reader.
  template <class E>
  bool enumeration(std::optional<std::string> text, std::optional<E>& out) {
    if (failed() || !text) return false;
    auto value = json::read<E>(json::Value(std::move(*text)));
    if (!value) return fail(RepositoryError::storage(std::move(value.error())));
    out = *value;
    return true;
  }

  bool fail(RepositoryError error) {
    error_ = std::move(error);
    return false;
  }
  bool failed() const { return error_.has_value(); }
  RepositoryError take_error() { return std::move(*error_); }

 private:
  const pg::Row& row_;
  std::optional<RepositoryError> error_;
};

// The record that `from_row` maps the statement's first row to, or none when it returned no
// row; Storage when the statement failed.
template <class FromRow,
          class Record = typename std::invoke_result_t<FromRow, const pg::Row&>::value_type>
[[nodiscard]] RepositoryResult<std::optional<Record>> first_record(
    const pg::Expected<pg::Result>& result, FromRow from_row) {
  if (!result) return std::unexpected(storage_error(result.error()));
  const auto row = result->first_row();
  if (!row) return std::nullopt;
  auto record = from_row(*row);
  if (!record) return std::unexpected(std::move(record.error()));
  return std::optional<Record>(std::move(*record));
}

}  // namespace repositories
