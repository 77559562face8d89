#pragma once
// The rows of one statement, read by column name. Every read says how it treats a NULL:
//   required<T>: a value must be there; NULL, a missing column or another SQL type fail;
//   optional<T>: NULL gives none; a missing column or another SQL type fail;
//   lenient<T>:  every failure gives none.
// Readable types and the SQL types they accept:
//   std::string   text, varchar, char, name, citext
//   double        double precision
//   std::int64_t  bigint
//   std::int32_t  integer
//   bool          boolean
//   json::Value   json, jsonb

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "json/value.hpp"
#include "pg/error.hpp"

struct pg_result;

namespace pg {

class Row;

// Owns the result of one statement. Rows read from it must not outlive it.
class Result {
 public:
  // `citext_type` is the type OID of citext in the connection's database (0 when it has none).
  Result(pg_result* result, unsigned citext_type);

  int row_count() const;
  // The number of rows the statement changed or returned, as the server reports it.
  long affected_rows() const;
  // The server's command tag: "COMMIT", "ROLLBACK", "INSERT 0 1", ...
  std::string_view command_tag() const;
  Row row(int index) const;
  std::optional<Row> first_row() const;

 private:
  struct Free {
    void operator()(pg_result* result) const;
  };
  std::unique_ptr<pg_result, Free> result_;
  unsigned citext_type_;
};

class Row {
 public:
  template <class T>
  [[nodiscard]] Expected<T> required(std::string_view column) const;
  template <class T>
  [[nodiscard]] Expected<std::optional<T>> optional(std::string_view column) const;
  template <class T>
  std::optional<T> lenient(std::string_view column) const {
    auto value = optional<T>(column);
    return value ? std::move(*value) : std::nullopt;
  }

 private:
  friend class Result;
  Row(const pg_result* result, int index, unsigned citext_type)
      : result_(result), index_(index), citext_type_(citext_type) {}

  const pg_result* result_;
  int index_;
  unsigned citext_type_;
};

}  // namespace pg
