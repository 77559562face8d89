#pragma once
// The input schema that a tool publishes: the draft-07 document of the record its arguments
// are read into, titled with the record's name, with every named type it refers to (directly
// or through other named types) in one flat "definitions" object. Built once per record type
// and thread, then shared read-only.

#include <memory>
#include <string_view>
#include <typeindex>

#include "contract/schema/schema_context.hpp"
#include "contract/schema/type_schema.hpp"
#include "json/value.hpp"

namespace contract::schema {

// Adds "$schema", "title" (unless the body has one) and "definitions" (when there is an entry)
// to the root body.
json::Value root_document(json::Value body, std::string_view title, json::Object definitions);

// Generates the document of T afresh.
template <json::Described T>
json::Value build_published_document() {
  SchemaContext context;
  json::Value body = build_type_schema<T>(context);
  return root_document(std::move(body), short_name<T>(), context.take_definitions());
}

// The shared document of T. Each thread keeps its own copy, so asking again on the same thread
// returns the same object, and no lock is needed.
template <json::Described T>
std::shared_ptr<const json::Value> published_schema() {
  thread_local const std::shared_ptr<const json::Value> document =
      std::make_shared<const json::Value>(build_published_document<T>());
  return document;
}

}  // namespace contract::schema
