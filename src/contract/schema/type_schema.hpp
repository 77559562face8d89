#pragma once
// The JSON Schema (draft-07) of a described record or enumeration, derived from the same
// description that reads and writes it. Named types (records and enumerations) stand once under
// the document's "definitions" and are referred to by "$ref"; texts, numbers, booleans, lists,
// optional values and arbitrary JSON values are written in place. An optional member is marked
// "nullable": true beside its plain schema; a member that is not required carries "default"
// when the record's writer would write its default value.

#include <concepts>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeindex>
#include <utility>
#include <vector>

#include "contract/schema/schema_context.hpp"
#include "json/enumeration.hpp"
#include "json/record.hpp"
#include "json/value.hpp"

namespace contract::schema {

// A type with a definition of its own.
template <class T>
concept Named = json::Described<T> || json::Enumeration<T>;

template <Named T>
constexpr std::string_view short_name() {
  if constexpr (json::Described<T>) {
    return json::Record<T>::name;
  } else {
    return json::EnumTraits<T>::name;
  }
}

// The object schema of a record under construction.
class ObjectSchema {
 public:
  // Puts `schema` under `name` in "properties" (replacing an earlier one) and, when `required`,
  // the name into "required".
  void add_property_schema(std::string_view name, json::Value schema, bool required);
  // "properties" and "required" appear only when they have an entry.
  json::Value finish() &&;

 private:
  json::Object properties_;
  std::set<std::string> required_;  // byte order, as published
};

// The schema with "nullable": true added; the accept-everything schema `true` becomes {}.
json::Value nullable(json::Value schema);

// The schema with "default" set to `default_value`, or unchanged without one.
json::Value apply_default(json::Value schema, std::optional<json::Value> default_value);

// {"enum": [texts in declaration order], "type": "string"}.
json::Value enumeration_schema(const std::string_view* texts, std::size_t count);

json::Value reference_to(std::string_view definitions_name);

template <Named T>
json::Value build_type_schema(SchemaContext& context);

// {"$ref": "#/definitions/<name>"}; builds the definition first when the document has none
// yet. The placeholder `false` is stored before the body is built, so a type that refers back
// to itself gets a reference instead of recursing.
template <Named T>
json::Value reference_schema(SchemaContext& context) {
  std::string name = context.definitions_name(std::type_index(typeid(T)), short_name<T>());
  if (!context.has_definition(name)) {
    context.set_definition(name, json::Value(false));
    context.set_definition(name, build_type_schema<T>(context));
  }
  return reference_to(name);
}

// The schema that stands where a member of type M is declared.
template <class M>
json::Value member_schema(SchemaContext& context) {
  using json::Object;
  using json::Value;
  if constexpr (json::IsOptional<M>::value) {
    return nullable(member_schema<typename M::value_type>(context));
  } else if constexpr (std::is_same_v<M, std::string>) {
    return Value(Object{{"type", "string"}});
  } else if constexpr (std::is_same_v<M, bool>) {
    return Value(Object{{"type", "boolean"}});
  } else if constexpr (std::is_same_v<M, double>) {
    return Value(Object{{"format", "double"}, {"type", "number"}});
  } else if constexpr (std::is_same_v<M, std::int32_t>) {
    return Value(Object{{"format", "int32"}, {"type", "integer"}});
  } else if constexpr (std::is_same_v<M, std::uint32_t>) {
    // The minimum is a floating zero: it is published as 0.0.
    return Value(Object{{"format", "uint32"}, {"minimum", 0.0}, {"type", "integer"}});
  } else if constexpr (json::IsVector<M>::value) {
    return Value(
        Object{{"items", member_schema<typename M::value_type>(context)}, {"type", "array"}});
  } else if constexpr (std::is_same_v<M, json::Value>) {
    return Value(true);
  } else if constexpr (Named<M>) {
    return reference_schema<M>(context);
  } else {
    static_assert(sizeof(M) == 0, "member kind without a schema");
  }
}

// The default value as the record's writer would write it, when it writes one: an absent
// optional member written as null gives null, a list left out when empty gives nothing.
template <class F, class M>
std::optional<json::Value> written_default(const F& field, const M& default_value) {
  if (field.presence == json::Presence::kRequired) return std::nullopt;
  // The writer's own rule decides, so schema and writer cannot drift apart.
  if (!json::detail::is_written(field, default_value)) return std::nullopt;
  return json::to_value(default_value);
}

// The body of a named type: the object schema of a record, the string schema of an
// enumeration. Members are visited in declaration order (which decides only which definition
// is built first); a member is required when it is neither optional nor defaulted.
template <Named T>
json::Value build_type_schema(SchemaContext& context) {
  if constexpr (json::Enumeration<T>) {
    const auto& texts = json::EnumTraits<T>::texts;
    return enumeration_schema(texts.data(), texts.size());
  } else {
    ObjectSchema schema;
    const T defaults{};  // a member with a default takes the value T{} holds
    json::for_each_member(
        [&](auto const& field) {
          using M = typename std::remove_cvref_t<decltype(field)>::Type;
          json::Value member = member_schema<M>(context);
          member = apply_default(std::move(member), written_default(field, defaults.*field.member));
          schema.add_property_schema(field.name, std::move(member),
                                     field.presence == json::Presence::kRequired);
        },
        json::Record<T>::members);
    return std::move(schema).finish();
  }
}

}  // namespace contract::schema
