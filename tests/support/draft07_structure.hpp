/*
 * Walks a parsed schema document and collects every problem it meets instead of stopping at the
 * first. The entry point builds a short-lived checker, which tests the members that belong to the
 * root and then descends recursively through definitions, properties and items. Each step extends
 * a JSON pointer that prefixes the messages, and all steps append to one shared list. References
 * are looked up but not followed, so definitions that refer to themselves do not make the walk
 * endless.
 */
#pragma once
// A structural check of the input schema documents: what a draft-07 validator needs to accept
// the document as a schema, plus the house rules of our documents (only the keywords we publish,
// every "$ref" resolving to a root definition, no titles below the root).

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.hpp"

namespace schema_test {

class Draft07Structure {
 public:
  // Problems found in `document`, each with the JSON pointer where it is; empty when sound.
  static std::vector<std::string> problems(const json::Value& document) {
    Draft07Structure check(document);
    check.root();
    // A member of a local object is not moved implicitly on return, so without std::move the list
    // would be copied.
    return std::move(check.problems_);
  }

 private:
  explicit Draft07Structure(const json::Value& document) : document_(document) {}

  void fail(const std::string& where, std::string_view what) {
    problems_.push_back(where + ": " + std::string(what));
  }

  // Definitions are optional, but when present they must be a non-empty object. They are walked
  // from here because schema() does not descend into them.
  void root() {
    if (!document_.is_object()) return fail("", "the document is not an object");
    const json::Value* meta = document_.find("$schema");
    if (meta == nullptr || !meta->is_string() ||
        meta->as_string() != "http://json-schema.org/draft-07/schema#") {
      fail("/$schema", "not the draft-07 meta-schema");
    }
    const json::Value* title = document_.find("title");
    if (title == nullptr || !title->is_string() || title->as_string().empty()) {
      fail("/title", "missing or not a text");
    }
    if (const json::Value* definitions = document_.find("definitions")) {
      if (!definitions->is_object() || definitions->as_object().empty()) {
        fail("/definitions", "not a non-empty object");
      } else {
        for (const auto& [name, schema] : definitions->as_object()) {
          // An object with a title yields two problems: this one, and one from schema(), which
          // does not count "title" among the keywords allowed below the root.
          if (schema.find("title") != nullptr) fail("/definitions/" + name, "has a title");
          this->schema(schema, "/definitions/" + name);
        }
      }
    }
    schema(document_, "", true);
  }

  // Checks one schema node and recurses into its members, so the items of a property "tags" are
  // reported under "/properties/tags/items". A boolean is a complete schema in draft-07 and ends
  // the descent.
  void schema(const json::Value& node, const std::string& where, bool is_root = false) {
    if (node.is_bool()) return;
    if (!node.is_object()) return fail(where, "a schema is an object or a boolean");
    static const std::set<std::string, std::less<>> kKeywords = {
        "$ref",    "default",  "enum",       "format",   "items",
        "minimum", "nullable", "properties", "required", "type"};
    static const std::set<std::string, std::less<>> kRootKeywords = {"$schema", "title",
                                                                     "definitions"};
    for (const auto& [key, value] : node.as_object()) {
      // The root's extra keywords pass only when is_root is set, so a "definitions" inside a
      // property is reported.
      if (!kKeywords.contains(key) && !(is_root && kRootKeywords.contains(key))) {
        fail(where + "/" + key, "keyword not used by our schemas");
      }
    }
    if (const json::Value* ref = node.find("$ref")) reference(*ref, where + "/$ref");
    if (const json::Value* type = node.find("type")) {
      static const std::set<std::string, std::less<>> kTypes = {
          "array", "boolean", "integer", "null", "number", "object", "string"};
      // Only a single type name passes. The array form, such as ["string", "null"], is reported
      // because it is not a string.
      if (!type->is_string() || !kTypes.contains(type->as_string())) {
        fail(where + "/type", "not a draft-07 simple type");
      }
    }
    if (const json::Value* properties = node.find("properties")) {
      if (!properties->is_object()) {
        fail(where + "/properties", "not an object");
      } else {
        for (const auto& [name, member] : properties->as_object()) {
          schema(member, where + "/properties/" + name);
        }
      }
    }
    if (const json::Value* required = node.find("required")) {
      // The properties may be null here, in which case each required name is reported as lacking a
      // property.
      required_names(*required, node.find("properties"), where + "/required");
    }
    if (const json::Value* items = node.find("items")) schema(*items, where + "/items");
    if (const json::Value* values = node.find("enum")) {
      // The order of the tests matters: as_array() is reached only once the value is known to be
      // an array.
      if (!values->is_array() || values->as_array().empty() || !unique(values->as_array())) {
        fail(where + "/enum", "not a non-empty array of distinct values");
      }
    }
    if (const json::Value* minimum = node.find("minimum"); minimum && !minimum->is_number()) {
      fail(where + "/minimum", "not a number");
    }
    if (const json::Value* format = node.find("format"); format && !format->is_string()) {
      fail(where + "/format", "not a text");
    }
    if (const json::Value* nullable = node.find("nullable"); nullable && !nullable->is_bool()) {
      fail(where + "/nullable", "not a boolean");
    }
  }

  void reference(const json::Value& ref, const std::string& where) {
    constexpr std::string_view kPrefix = "#/definitions/";
    if (!ref.is_string() || !ref.as_string().starts_with(kPrefix)) {
      return fail(where, "not a reference to a definition");
    }
    const json::Value* definitions = document_.find("definitions");
    // Everything after the prefix is the name: "#/definitions/Price" looks up "Price".
    const std::string name = ref.as_string().substr(kPrefix.size());
    if (definitions == nullptr || definitions->find(name) == nullptr) {
      fail(where, "names no definition");
    }
  }

  // With "required" ["id", "price"] and only "id" among the properties, "price" is reported and
  // the loop goes on. A value that is not a text ends the check.
  void required_names(const json::Value& required, const json::Value* properties,
                      const std::string& where) {
    if (!required.is_array() || required.as_array().empty() || !unique(required.as_array())) {
      return fail(where, "not a non-empty array of distinct texts");
    }
    for (const json::Value& name : required.as_array()) {
      if (!name.is_string()) return fail(where, "holds a value that is not a text");
      if (properties == nullptr || properties->find(name.as_string()) == nullptr) {
        fail(where, "names a member without a property: " + name.as_string());
      }
    }
  }

  // Compares each pair, so values need only operator==, not an order or a hash. Empty and
  // single-element arrays count as unique.
  static bool unique(const json::Array& values) {
    for (std::size_t i = 0; i < values.size(); ++i) {
      for (std::size_t j = i + 1; j < values.size(); ++j) {
        if (values[i] == values[j]) return false;
      }
    }
    return true;
  }

  // Only a reference, so the document must outlive the checker, which lasts for one call of
  // problems().
  const json::Value& document_;
  std::vector<std::string> problems_;
};

}  // namespace schema_test
