/*
 * Builds the JSON pieces from which the header's templates assemble a type's schema. ObjectSchema
 * gathers a record's members one by one and is then finished once, while the free functions take a
 * schema by value, extend it and hand it back.
 */
#include "contract/schema/type_schema.hpp"

namespace contract::schema {

void ObjectSchema::add_property_schema(std::string_view name, json::Value schema, bool required) {
  properties_.insert(std::string(name), std::move(schema));
  if (required) required_.insert(std::string(name));
}

// Moves the collected properties out, hence callable on an rvalue only.
json::Value ObjectSchema::finish() && {
  json::Object schema{{"type", "object"}};
  if (!properties_.empty()) schema.insert("properties", std::move(properties_));
  if (!required_.empty()) {
    json::Array names;
    names.reserve(required_.size());
    for (const std::string& name : required_) names.emplace_back(name);
    schema.insert("required", std::move(names));
  }
  return schema;
}

json::Value nullable(json::Value schema) {
  // Only `true` occurs as a boolean schema here (an arbitrary JSON value); in object form it is
  // the empty object.
  if (schema.is_bool()) schema = json::Object{};
  schema.as_object().insert("nullable", true);
  return schema;
}

json::Value apply_default(json::Value schema, std::optional<json::Value> default_value) {
  // Only nullopt means no default: an optional holding JSON null passes this test and publishes
  // "default": null.
  if (!default_value) return schema;
  // `true` has no room for a key; {} accepts the same values and has.
  if (schema.is_bool()) schema = json::Object{};
  schema.as_object().insert("default", std::move(*default_value));
  return schema;
}

json::Value enumeration_schema(const std::string_view* texts, std::size_t count) {
  json::Array values;
  values.reserve(count);
  for (std::size_t i = 0; i < count; ++i) values.emplace_back(texts[i]);
  return json::Object{{"enum", std::move(values)}, {"type", "string"}};
}

json::Value reference_to(std::string_view definitions_name) {
  std::string reference(kDefinitionsPath);
  reference.append(definitions_name);
  return json::Object{{"$ref", std::move(reference)}};
}

}  // namespace contract::schema
