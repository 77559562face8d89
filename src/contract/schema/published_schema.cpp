/*
 * Completes a record's object schema with its document-level keys. The body must hold an object;
 * `root` refers into it, so the returned body carries the inserts.
 */
#include "contract/schema/published_schema.hpp"

#include <string>
#include <utility>

namespace contract::schema {

json::Value root_document(json::Value body, std::string_view title, json::Object definitions) {
  json::Object& root = body.as_object();
  root.insert("$schema", kDraft07MetaSchema);
  if (!root.contains("title")) root.insert("title", title);
  if (!definitions.empty()) root.insert("definitions", std::move(definitions));
  return body;
}

}  // namespace contract::schema
