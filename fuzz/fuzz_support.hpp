#pragma once
// What the fuzz targets share: stopping at a broken invariant, and a second way of writing a
// JSON value for checking that readers ignore member order and white space.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>
#include <string_view>

#include "json/parse.hpp"
#include "json/value.hpp"
#include "json/write.hpp"

namespace fuzz {

// Aborts, naming the invariant, so that libFuzzer keeps the input that broke it.
inline void require(bool holds, std::string_view invariant) {
  if (holds) return;
  std::fprintf(stderr, "invariant broken: %.*s\n", static_cast<int>(invariant.size()),
               invariant.data());
  std::abort();
}

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// The value as JSON text with object members in reverse key order and white space of every
// kind between all tokens.
inline void write_scrambled(const json::Value& value, std::string& out) {
  constexpr std::string_view kBlanks = " \n\t\r ";
  switch (value.kind()) {
    case json::Kind::kObject: {
      const json::Object& object = value.as_object();
      out.append("{").append(kBlanks);
      bool first = true;
      const auto last = std::make_reverse_iterator(object.begin());
      for (auto member = std::make_reverse_iterator(object.end()); member != last; ++member) {
        if (!first) out.append(kBlanks).append(",").append(kBlanks);
        first = false;
        json::write_string(member->first, out);
        out.append(kBlanks).append(":").append(kBlanks);
        write_scrambled(member->second, out);
      }
      out.append(kBlanks).append("}");
      return;
    }
    case json::Kind::kArray: {
      out.append("[").append(kBlanks);
      bool first = true;
      for (const json::Value& element : value.as_array()) {
        if (!first) out.append(kBlanks).append(",").append(kBlanks);
        first = false;
        write_scrambled(element, out);
      }
      out.append(kBlanks).append("]");
      return;
    }
    default:
      json::write_compact(value, out);
  }
}

inline std::string scrambled_text(const json::Value& value) {
  std::string out;
  write_scrambled(value, out);
  return out;
}

// Whether `text` can travel inside a JSON string: the reader takes well-formed UTF-8 only.
inline bool is_json_text(std::string_view text) {
  std::string quoted;
  json::write_string(text, quoted);
  return json::parse(quoted).has_value();
}

}  // namespace fuzz
