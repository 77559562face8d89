#pragma once
// A statement parameter: its SQL type and its value in PostgreSQL's text form, or NULL.
// Values are always bound, never written into the statement text.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "json/value.hpp"

namespace pg {

// Type OIDs of the parameter and column types the layer knows.
enum class Oid : unsigned {
  kBool = 16,
  kName = 19,
  kInt8 = 20,
  kInt4 = 23,
  kText = 25,
  kJson = 114,
  kFloat8 = 701,
  kBpchar = 1042,
  kVarchar = 1043,
  kJsonb = 3802,
};

class Param {
 public:
  static Param text(std::string_view value);
  static Param text(const std::string& value) { return text(std::string_view(value)); }
  static Param text(const char* value) { return text(std::string_view(value)); }
  static Param text(const std::optional<std::string>& value);
  static Param float8(double value);
  static Param float8(std::optional<double> value);
  static Param int8(std::int64_t value);
  static Param int8(std::optional<std::int64_t> value);
  static Param int4(std::int32_t value);
  static Param int4(std::optional<std::int32_t> value);
  static Param boolean(bool value);
  static Param boolean(std::optional<bool> value);
  // The value's compact JSON text.
  static Param jsonb(const json::Value& value);
  static Param jsonb(const std::optional<json::Value>& value);
  // A compact JSON text, sent as it is.
  static Param jsonb_text(std::string compact_text);
  static Param null(Oid type);

  Oid type() const { return type_; }
  // The text form; none for NULL.
  const std::optional<std::string>& value() const { return value_; }

 private:
  Param(Oid type, std::optional<std::string> value) : type_(type), value_(std::move(value)) {}

  Oid type_;
  std::optional<std::string> value_;
};

}  // namespace pg
