#pragma once
// The state of one schema generation run: the definitions collected for the document being
// built and the definitions names handed out so far. One run builds one published document on
// one thread.

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <typeindex>

#include "json/value.hpp"

namespace contract::schema {

// "#/definitions/": what a "$ref" names a definition by.
inline constexpr std::string_view kDefinitionsPath = "#/definitions/";
// The draft-07 meta-schema, written as "$schema" at the root of every document.
inline constexpr std::string_view kDraft07MetaSchema = "http://json-schema.org/draft-07/schema#";

class SchemaContext {
 public:
  // The name under which the type's definition stands: the name it already has in this run,
  // otherwise its short name, or the short name followed by 2, 3, ... when another type holds
  // that name already.
  std::string definitions_name(std::type_index identity, std::string_view short_name);

  bool has_definition(std::string_view name) const { return definitions_.contains(name); }
  // Inserts or replaces the entry under `name`.
  void set_definition(std::string name, json::Value schema);

  // The definitions collected so far, ordered by name.
  json::Object take_definitions() { return std::move(definitions_); }

 private:
  json::Object definitions_;
  std::map<std::type_index, std::string> names_;
  std::set<std::string, std::less<>> used_names_;
};

}  // namespace contract::schema
