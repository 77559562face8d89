/*
 * Gives each type one definitions name per run and stores schemas under those names.
 */
#include "contract/schema/schema_context.hpp"

#include <utility>

namespace contract::schema {

std::string SchemaContext::definitions_name(std::type_index identity, std::string_view short_name) {
  if (auto known = names_.find(identity); known != names_.end()) return known->second;
  std::string name(short_name);
  // With "Price" and "Price2" held by other types, a third type short-named "Price" tries both and
  // gets "Price3".
  for (unsigned suffix = 2; used_names_.contains(name); ++suffix) {
    name = std::string(short_name) + std::to_string(suffix);
  }
  // Reserved here, before any definition is stored under it, so a type met meanwhile cannot take
  // it.
  used_names_.insert(name);
  names_.emplace(identity, name);
  return name;
}

void SchemaContext::set_definition(std::string name, json::Value schema) {
  definitions_.insert(std::move(name), std::move(schema));
}

}  // namespace contract::schema
