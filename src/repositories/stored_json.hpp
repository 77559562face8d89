#pragma once
// A JSON value kept for long and rarely read, such as an event's payload or the response that
// an idempotent call replays: its compact text, which the records of one call may share, or the
// value itself for the rare value whose text would not read back as exactly it (a number that is
// not finite, nesting beyond the reader's limit, text that is not UTF-8).

#include <concepts>
#include <memory>
#include <string>
#include <utility>

#include "json/value.hpp"
#include "repositories/shared_text.hpp"

namespace repositories {

class StoredJson {
 public:
  // JSON null.
  StoredJson() = default;
  // The value's compact text when that reads back as exactly the value, else the value.
  template <class V>
  requires std::constructible_from<json::Value, V&&> StoredJson(V&& value)
      : StoredJson(judged(json::Value(std::forward<V>(value)))) {}

  // A compact text that reads back as exactly the value it stands for, as its writer knows.
  static StoredJson of_exact_text(SharedText text) { return StoredJson(std::move(text), nullptr); }

  // The value, read back from its text or copied.
  json::Value value() const;
  // The compact text, as a database binds it: the text kept, or the kept value's text.
  std::string compact_text() const;

  friend bool operator==(const StoredJson& a, const StoredJson& b) {
    return a.value() == b.value();
  }

 private:
  StoredJson(SharedText text, std::shared_ptr<const json::Value> unfit)
      : text_(std::move(text)), unfit_(std::move(unfit)) {}
  static StoredJson judged(json::Value value);

  SharedText text_;                           // empty for null kept without a text
  std::shared_ptr<const json::Value> unfit_;  // set when the value itself is kept
};

}  // namespace repositories
