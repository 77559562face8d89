/*
 * Turns C++ values into typed parameters in text form. The factory for a plain value formats it
 * and attaches the type; the overload for an optional goes through from_optional(), which hands a
 * held value to the plain factory and makes an empty one a NULL of the same type, so both give the
 * same text.
 */
#include "pg/param.hpp"

#include <charconv>
#include <cmath>
#include <utility>

#include "json/write.hpp"

namespace pg {
namespace {

// The text PostgreSQL reads back as exactly `value`.
std::string float8_text(double value) {
  // Taken before std::to_chars, which spells these values differently.
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "Infinity" : "-Infinity";
  // The shortest text that reads back exactly has at most 24 characters, as in
  // -2.2250738585072014e-308, so the conversion cannot run out of room. 0.1 gives "0.1".
  char buffer[32];
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
  return std::string(buffer, end);
}

template <class T, class Make>
Param from_optional(const std::optional<T>& value, Oid type, Make make) {
  return value ? make(*value) : Param::null(type);
}

}  // namespace

Param Param::text(std::string_view value) { return Param(Oid::kText, std::string(value)); }
Param Param::text(const std::optional<std::string>& value) {
  return from_optional(value, Oid::kText, [](const std::string& v) { return text(v); });
}

Param Param::float8(double value) { return Param(Oid::kFloat8, float8_text(value)); }
Param Param::float8(std::optional<double> value) {
  return from_optional(value, Oid::kFloat8, [](double v) { return float8(v); });
}

Param Param::int8(std::int64_t value) { return Param(Oid::kInt8, std::to_string(value)); }
Param Param::int8(std::optional<std::int64_t> value) {
  return from_optional(value, Oid::kInt8, [](std::int64_t v) { return int8(v); });
}

Param Param::int4(std::int32_t value) { return Param(Oid::kInt4, std::to_string(value)); }
Param Param::int4(std::optional<std::int32_t> value) {
  return from_optional(value, Oid::kInt4, [](std::int32_t v) { return int4(v); });
}

Param Param::boolean(bool value) { return Param(Oid::kBool, value ? "true" : "false"); }
Param Param::boolean(std::optional<bool> value) {
  return from_optional(value, Oid::kBool, [](bool v) { return boolean(v); });
}

Param Param::jsonb(const json::Value& value) { return Param(Oid::kJsonb, json::to_compact(value)); }
Param Param::jsonb(const std::optional<json::Value>& value) {
  return from_optional(value, Oid::kJsonb, [](const json::Value& v) { return jsonb(v); });
}

// The text is not parsed here; the caller must pass valid JSON.
Param Param::jsonb_text(std::string compact_text) {
  return Param(Oid::kJsonb, std::move(compact_text));
}

Param Param::null(Oid type) { return Param(type, std::nullopt); }

}  // namespace pg
