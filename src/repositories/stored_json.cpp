/*
 * Settles at construction whether a value is kept as compact text or as itself; both readers then
 * test the kept value first and the empty text, which stands for null, second.
 */
#include "repositories/stored_json.hpp"

#include <optional>

#include "json/exact_compact_text.hpp"
#include "json/parse.hpp"
#include "json/write.hpp"

namespace repositories {

StoredJson StoredJson::judged(json::Value value) {
  if (const std::optional<std::string> text = json::exact_compact_text(value)) {
    return of_exact_text(SharedText(*text));
  }
  return StoredJson(SharedText(), std::make_shared<const json::Value>(std::move(value)));
}

json::Value StoredJson::value() const {
  if (unfit_) return *unfit_;
  if (text_.size() == 0) return json::Value();
  // Dereferenced without a test: this rests on the promise of of_exact_text that the text reads
  // back.
  return *json::parse(text_.view());
}

std::string StoredJson::compact_text() const {
  if (unfit_) return json::to_compact(*unfit_);
  if (text_.size() == 0) return "null";
  return std::string(text_.view());
}

}  // namespace repositories
